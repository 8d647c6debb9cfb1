// The SHA-256 digest of written bytes as the agent sees it.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::mcp::engine_tools {

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace quillmere::mcp::engine_tools
