// What either transport answers for one parsed JSON value: a single message goes to the
// protocol core, and a JSON-RPC batch array is answered where the protocol version takes
// batches and refused with one error where it does not, so that no request goes unanswered.
#pragma once

#include <optional>
#include <stop_token>
#include <string_view>

#include "mcp/json_text.hpp"
#include "mcp/server.hpp"

namespace quillmere::mcp {

// Batches belong to the protocol versions before 2025-06-18, which dropped them. Without a
// known version (no initialize on the stream, no version header) a batch is answered, as
// the older versions that a client without a version speaks require.
bool batches_allowed(std::optional<std::string_view> protocol_version);

struct TransportAnswer {
  enum class Kind {
    Reply,    // `body` is the reply: one object, or the array of a batch's replies
    Nothing,  // notifications only
    Refused,  // `body` is the error body (id null) of an empty or a refused batch
  };
  Kind kind = Kind::Nothing;
  Json body;
};

// The answer to `value`. A batch's elements are handled in order, one after another; its
// replies keep that order, elements without a reply leave no gap.
// `cancel` reaches the call of a single message.
TransportAnswer answer_value(const McpServer& server, const Json& value,
                             std::optional<std::string_view> protocol_version,
                             std::stop_token cancel = {});

}  // namespace quillmere::mcp
