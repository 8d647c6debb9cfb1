#include <cstdint>

#include "inbox/inbox.hpp"
#include "inbox/inbox_files.hpp"

namespace quillmere::inbox {
namespace {

constexpr size_t kFingerprintFiles = 5000;

// SipHash-1-3 with both keys 0.
class SipHasher13 {
 public:
  void write(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
      tail_ |= uint64_t{bytes[i]} << (8 * tail_bytes_);
      ++length_;
      if (++tail_bytes_ == 8) {
        compress(tail_);
        tail_ = 0;
        tail_bytes_ = 0;
      }
    }
  }
  void write_u64(uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    write(bytes, 8);
  }
  uint64_t finish() {
    uint64_t last = tail_ | (uint64_t{length_ & 0xff} << 56);
    compress(last);
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  uint64_t v0_ = 0x736f6d6570736575ull;
  uint64_t v1_ = 0x646f72616e646f6dull;
  uint64_t v2_ = 0x6c7967656e657261ull;
  uint64_t v3_ = 0x7465646279746573ull;
  uint64_t tail_ = 0;
  int tail_bytes_ = 0;
  uint64_t length_ = 0;
};

}  // namespace

std::optional<uint64_t> fingerprint(const fs::path& vault) {
  fs::path inbox = inbox_folder(vault);
  if (!is_folder_following_links(inbox)) return std::nullopt;
  SipHasher13 hasher;
  uint64_t count = 0;
  bool capped = false;
  for_each_inbox_file(
      inbox,
      [&](const Found& found) {
        if (++count > kFingerprintFiles) {
          capped = true;
          return false;
        }
        std::string text = lossy(found.path.native());
        hasher.write(text.data(), text.size());
        const unsigned char separator = 0xFF;
        hasher.write(&separator, 1);
        const std::optional<struct stat>& info = found.info;
        hasher.write_u64(info ? static_cast<uint64_t>(info->st_size) : 0);
        if (info && info->st_mtim.tv_sec >= 0) {
          unsigned __int128 ms = static_cast<unsigned __int128>(info->st_mtim.tv_sec) * 1000 +
                                 static_cast<uint64_t>(info->st_mtim.tv_nsec) / 1'000'000;
          hasher.write_u64(1);
          hasher.write_u64(static_cast<uint64_t>(ms));
          hasher.write_u64(static_cast<uint64_t>(ms >> 64));
        } else {
          hasher.write_u64(0);
        }
        return true;
      },
      [](const std::string&) {});
  if (capped) {
    hasher.write_u64(kFingerprintFiles + 1);
    return hasher.finish();
  }
  hasher.write_u64(count);
  return hasher.finish();
}

}  // namespace quillmere::inbox
