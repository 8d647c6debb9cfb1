// The JSON-RPC 2.0 reply envelope and the protocol versions this server speaks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mcp/json_text.hpp"

namespace quillmere::mcp {

inline constexpr std::string_view kLatestProtocolVersion = "2025-06-18";
inline constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26",
                                                                      "2024-11-05"};
bool is_supported_protocol_version(std::string_view version);

struct RpcError {
  int64_t code = 0;
  std::string message;
};

inline constexpr int64_t kParseError = -32700;
inline constexpr int64_t kInvalidRequest = -32600;
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kInvalidParams = -32602;

// {"id", "jsonrpc": "2.0", "result"} or {"error": {"code", "message"}, "id", "jsonrpc"};
// a missing id is written as null.
Json rpc_response(const std::optional<Json>& id, std::variant<Json, RpcError> outcome);

// The reply to input that could not be used at all: id null.
Json rpc_error_body(int64_t code, std::string message);

}  // namespace quillmere::mcp
