/*
 * Derives content hashes and the ids of documents and chunks from SHA-256. The ids hash a kind
 * word and their fields with a separator between them, then keep half the digest behind a short
 * prefix. Equal inputs give equal ids on any machine, so changing a tag, the separator or the
 * field order changes all ids of that kind.
 */
#include "domain/hash/hash.hpp"

#include <openssl/evp.h>

#include <memory>

namespace quillmere::domain::hash {
namespace {

// Hashing "ab" then "c" equals hashing "a" then "bc"; a separator between the fields keeps such
// pairs apart.
constexpr char kSeparator = '\x1F';

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  }
  Sha256& update(std::string_view bytes) {
    EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
    return *this;
  }
  // Call once per object: a finalised context takes no more data without a new init.
  Sha256Digest finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.data(), &len);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

std::string lower_hex(const unsigned char* bytes, size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    // High half first: 0x3F gives kHex[3] and kHex[15], "3f".
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  return Sha256().update(bytes).finish();
}

// Keeps the first 16 of the 32 bytes, so the text has 32 digits and equals the first half of
// `sha256_hex`.
std::string hex32(const Sha256Digest& digest) {
  return lower_hex(digest.data(), 16);
}

std::string sha256_hex(std::string_view bytes) {
  const Sha256Digest digest = sha256(bytes);
  return lower_hex(digest.data(), digest.size());
}

std::string content_hash(std::string_view bytes) {
  return hex32(sha256(bytes));
}

// The path is hashed byte for byte, so "a.md" and "./a.md" get different ids.
std::string doc_id(std::string_view source_path) {
  const char sep[1] = {kSeparator};
  return "d_" + hex32(Sha256().update("doc").update({sep, 1}).update(source_path).finish());
}

std::string chunk_id(std::string_view doc_id, uint64_t chunk_index, std::string_view content_hash) {
  const char sep[1] = {kSeparator};
  char index_le[8];
  // Lowest byte first whatever the host's byte order: index 258 becomes 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) index_le[i] = static_cast<char>((chunk_index >> (8 * i)) & 0xFF);
  auto digest = Sha256()
                    .update("chunk")
                    .update({sep, 1})
                    .update(doc_id)
                    .update({sep, 1})
                    .update({index_le, 8})
                    .update({sep, 1})
                    .update(content_hash)
                    .finish();
  return "c_" + hex32(digest);
}

}  // namespace quillmere::domain::hash
