// The JSON text of the agent server's wire: one value per line or per HTTP body, read by
// the bounded reader of `text/json_read` (with ids kept exactly) and written compactly with
// object keys in byte order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "text/json_read.hpp"

namespace quillmere::mcp {

using Json = nlohmann::json;

using text::kMaxJsonDepth;
using text::non_negative_integer;

// Parses `text` as exactly one JSON value, as text::parse_json_value does, and with the same
// faults (an Invalid error that shows as the fault); an id too wide for 64 bits stays as it
// was sent (kExactNumberSubtype).
Result<Json> parse_json_value(std::string_view text);

// An integer too wide for 64 bits in a message's "id" (or in the "requestId" of its
// "params") is kept as the digits that were sent, so that a reply echoes it exactly: it is
// held as a binary value of this subtype, which JSON text itself never produces.
inline constexpr std::uint8_t kExactNumberSubtype = 0x4E;

// The wire text of a reply, a batch of replies or an error body: compact, keys in byte
// order, an id kept as sent written as those digits.
std::string wire_text(const Json& value);

}  // namespace quillmere::mcp
