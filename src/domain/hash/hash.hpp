// Content-derived keys of the knowledge base: document and chunk identifiers and
// content hashes. Inputs are hashed exactly as given.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::domain::hash {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);

// Lower-case hex of the digest's first 16 bytes (32 characters).
std::string hex32(const Sha256Digest& digest);
// Lower-case hex of the whole digest of `bytes` (64 characters).
std::string sha256_hex(std::string_view bytes);

std::string content_hash(std::string_view bytes);
// "d_" + hex32(sha256("doc" 0x1F source_path))
std::string doc_id(std::string_view source_path);
// "c_" + hex32(sha256("chunk" 0x1F doc_id 0x1F index_le64 0x1F content_hash))
std::string chunk_id(std::string_view doc_id, uint64_t chunk_index, std::string_view content_hash);

}  // namespace quillmere::domain::hash
