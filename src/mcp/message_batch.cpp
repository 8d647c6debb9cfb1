/*
 * Turns one parsed value into what a transport sends back. A single message goes straight to the
 * server; an array is first tested for being empty, then against the protocol version, and only
 * then run element by element.
 */
#include "mcp/message_batch.hpp"

#include <string>

#include "mcp/rpc.hpp"

namespace quillmere::mcp {

bool batches_allowed(std::optional<std::string_view> protocol_version) {
  // Versions are dates written year first, so comparing text compares time: "2025-03-26" gives
  // true, "2025-06-18" itself gives false.
  return !protocol_version || *protocol_version < "2025-06-18";
}

TransportAnswer answer_value(const McpServer& server, const Json& value,
                             std::optional<std::string_view> protocol_version,
                             std::stop_token cancel) {
  using Kind = TransportAnswer::Kind;
  if (!value.is_array()) {
    auto reply = server.handle(value, std::move(cancel));
    if (!reply) return {};
    return {Kind::Reply, std::move(*reply)};
  }
  if (value.empty()) return {Kind::Refused, rpc_error_body(kInvalidRequest, "empty batch request")};
  // Without a version batches_allowed is true, so the dereference below always finds one.
  if (!batches_allowed(protocol_version))
    return {Kind::Refused,
            rpc_error_body(kInvalidRequest,
                           "batch requests are not supported in protocol version " +
                               std::string(*protocol_version) +
                               "; send each message on its own (one line, or one POST, per "
                               "message)")};
  Json replies = Json::array();
  // Elements run without the stop token, so `cancel` does not reach a batch.
  for (const Json& message : value)
    if (auto reply = server.handle(message)) replies.push_back(std::move(*reply));
  if (replies.empty()) return {};
  return {Kind::Reply, std::move(replies)};
}

}  // namespace quillmere::mcp
