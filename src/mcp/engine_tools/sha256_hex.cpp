/*
 * Writes the SHA-256 digest of its input as text, two digits per byte with the high half first:
 * 0xA5 becomes "a5".
 */
#include "mcp/engine_tools/sha256_hex.hpp"

#include "domain/hash/hash.hpp"

namespace quillmere::mcp::engine_tools {

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char byte : domain::hash::sha256(bytes)) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace quillmere::mcp::engine_tools
