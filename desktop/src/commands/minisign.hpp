// Verification of minisign signatures with libsodium: Ed25519 over the BLAKE2b-512 hash of
// the data ("ED"), or over the data itself in the legacy form ("Ed"); the key identifier
// must match the public key's, and the trusted comment is verified with the global
// signature.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace quillmere::desktop::commands::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public key as the base64 line, as the key file's text ("untrusted comment: ..." then
// the line), or as the base64 of that file.
Result<PublicKey> parse_public_key(std::string_view text);

// Checks `signature` (the .minisig text, or its base64) over `data`; the error says which
// check failed.
Result<void> verify(std::string_view data, std::string_view signature, const PublicKey& key);

// The key identifier as minisign prints it: 16 upper-case hexadecimal digits, last byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace quillmere::desktop::commands::minisign
