/*
 * Gathers the path, size and modification time of the files in `.inbox` into one byte string and
 * folds its SHA-256 digest to 64 bits. File contents are never read, and files are added in the
 * order the walk meets them.
 */
#include <cstdint>
#include <string>

#include "domain/hash/hash.hpp"

#include "inbox/inbox.hpp"
#include "inbox/inbox_files.hpp"

namespace quillmere::inbox {
namespace {

constexpr size_t kFingerprintFiles = 5000;

// The summary's bytes: a number as eight little-endian bytes.
void append_u64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The first eight bytes of the summary's digest.
uint64_t first_u64(const domain::hash::Sha256Digest& digest) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= uint64_t{digest[static_cast<size_t>(i)]} << (8 * i);
  return value;
}

}  // namespace

std::optional<uint64_t> fingerprint(const fs::path& vault) {
  fs::path inbox = inbox_folder(vault);
  if (!is_folder_following_links(inbox)) return std::nullopt;
  std::string summary;
  uint64_t count = 0;
  bool capped = false;
  for_each_inbox_file(
      inbox,
      [&](const Found& found) {
        // The 5001st file ends the walk without being added; the count written at the end is then
        // 5001, which keeps a capped tree apart from one of exactly 5000 files.
        if (++count > kFingerprintFiles) {
          capped = true;
          return false;
        }
        summary += lossy(found.path.native());
        // The byte 0xFF never occurs in valid UTF-8, so it marks where the path ends and the
        // numbers begin.
        summary.push_back('\xFF');
        const std::optional<struct stat>& info = found.info;
        append_u64(summary, info ? static_cast<uint64_t>(info->st_size) : 0);
        // A leading 1 or 0 tells a known time from one that is unreadable or before 1970.
        if (info && info->st_mtim.tv_sec >= 0) {
          unsigned __int128 ms = static_cast<unsigned __int128>(info->st_mtim.tv_sec) * 1000 +
                                 static_cast<uint64_t>(info->st_mtim.tv_nsec) / 1'000'000;
          append_u64(summary, 1);
          append_u64(summary, static_cast<uint64_t>(ms));
          append_u64(summary, static_cast<uint64_t>(ms >> 64));
        } else {
          append_u64(summary, 0);
        }
        return true;
      },
      [](const std::string&) {});
  if (capped) {
    append_u64(summary, kFingerprintFiles + 1);
  } else {
    append_u64(summary, count);
  }
  return first_u64(domain::hash::sha256(summary));
}

}  // namespace quillmere::inbox
