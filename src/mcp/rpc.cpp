/*
 * Builds JSON-RPC replies that carry either "result" or "error", never both, chosen by which
 * alternative the outcome holds.
 */
#include "mcp/rpc.hpp"

#include <algorithm>

namespace quillmere::mcp {

bool is_supported_protocol_version(std::string_view version) {
  return std::ranges::find(kProtocolVersions, version) != kProtocolVersions.end();
}

Json rpc_response(const std::optional<Json>& id, std::variant<Json, RpcError> outcome) {
  Json reply = Json::object();
  reply["id"] = id.value_or(Json(nullptr));
  reply["jsonrpc"] = "2.0";
  // `outcome` is taken by value, so its contents can be moved into the reply.
  if (auto* result = std::get_if<Json>(&outcome)) {
    reply["result"] = std::move(*result);
  } else {
    auto& error = std::get<RpcError>(outcome);
    reply["error"] = Json{{"code", error.code}, {"message", std::move(error.message)}};
  }
  return reply;
}

Json rpc_error_body(int64_t code, std::string message) {
  // Going through rpc_response keeps the envelope of both kinds of reply in one place.
  return rpc_response(std::nullopt, RpcError{code, std::move(message)});
}

}  // namespace quillmere::mcp
