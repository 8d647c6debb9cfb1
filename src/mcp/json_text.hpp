// Reading and writing the JSON text of the agent server's wire: one value per line or
// per HTTP body, written compactly with object keys in byte order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::mcp {

using Json = nlohmann::json;

// Arrays and objects nested this deep (or deeper) are refused as a parse fault.
inline constexpr size_t kMaxJsonDepth = 128;

// Parses `text` as exactly one JSON value (white space around it allowed). A fault is
// described as "{name} at line {line} column {column}", e.g. "expected value at line 1
// column 1", "trailing characters at line 1 column 4", "recursion limit exceeded at ...".
std::expected<Json, std::string> parse_json_value(std::string_view text);

// An integer too wide for 64 bits in a message's "id" (or in the "requestId" of its
// "params") is kept as the digits that were sent, so that a reply echoes it exactly: it is
// held as a binary value of this subtype, which JSON text itself never produces.
inline constexpr std::uint8_t kExactNumberSubtype = 0x4E;

// The wire text of a reply, a batch of replies or an error body: compact, keys in byte
// order, an id kept as sent written as those digits.
std::string wire_text(const Json& value);

// A JSON integer that is not negative, however the reader stored it.
std::optional<uint64_t> non_negative_integer(const Json& value);

}  // namespace quillmere::mcp
