#include "inbox/inbox.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "convert/converted_note.hpp"
#include "files/files.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::inbox {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFromInbox = "_from_inbox";
constexpr size_t kFingerprintFiles = 5000;

fs::path inbox_folder(const fs::path& vault) {
  return vault / ".inbox";
}

bool is_folder_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

std::string lossy(const std::string& native) {
  return text::utf8::to_valid_lossy(native);
}

struct Found {
  fs::path path;
  bool is_link = false;
};

struct Walk {
  std::vector<Found> files;
  std::vector<std::string> unlisted;  // "folder: error" of folders that could not be listed
};

// The non-partial files below `.inbox`; links are files here and are never entered.
Walk walk_inbox(const fs::path& inbox) {
  Walk walk;
  std::vector<fs::path> folders{inbox};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      walk.unlisted.push_back(lossy(folder.native()) + ": " + ec.message());
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      std::error_code status_error;
      fs::file_status status = fs::symlink_status(path, status_error);
      if (!status_error && fs::is_directory(status)) {
        folders.push_back(path);
        continue;
      }
      if (is_partial_name(lossy(path.filename().native()))) continue;
      walk.files.push_back({path, !status_error && fs::is_symlink(status)});
    }
  }
  std::sort(walk.files.begin(), walk.files.end(),
            [](const Found& a, const Found& b) { return a.path < b.path; });
  return walk;
}

std::string relative_text(const fs::path& path, const fs::path& base) {
  std::string text = lossy(path.lexically_relative(base).native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool has_text_extension(const fs::path& path) {
  // The extension views the name, which must outlive it.
  const std::string name = lossy(path.filename().native());
  auto extension = convert::file_extension(name);
  return extension && is_text_ext(*extension);
}

// Moves one text note into `destination` under a free name; returns the new path.
std::expected<fs::path, std::string> move_note(const fs::path& source,
                                               const fs::path& destination) {
  std::string name = source.has_filename() ? lossy(source.filename().native()) : "note.md";
  std::optional<std::error_code> move_error;
  auto placed = convert::claim_free_name(
      destination, name, [&](const fs::path& candidate) -> std::expected<void, std::error_code> {
        auto moved = files::move_without_replacing(source, candidate);
        if (moved) return {};
        if (!(moved.error().error.value() == EEXIST && moved.error().path == candidate)) {
          move_error = moved.error().error;
        }
        return std::unexpected(moved.error().error);
      });
  if (placed) return *placed;
  return std::unexpected((move_error ? *move_error : placed.error().second).message());
}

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

bool is_partial_name(std::string_view name) {
  std::string lower = text::ascii_lowercase(name);
  if (lower.starts_with('.') || lower.starts_with("~$")) return true;
  for (std::string_view suffix :
       {".part", ".partial", ".crdownload", ".download", ".filepart", ".tmp"}) {
    if (lower.ends_with(suffix)) return true;
  }
  return false;
}

bool is_text_ext(std::string_view extension) {
  std::string lower = text::ascii_lowercase(extension);
  return lower == "md" || lower == "markdown" || lower == "txt";
}

void prune_empty_dirs(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> subfolders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_error;
    if (fs::is_directory(fs::symlink_status(it->path(), status_error))) {
      subfolders.push_back(it->path());
    }
  }
  for (const fs::path& subfolder : subfolders) {
    prune_empty_dirs(subfolder);
    std::error_code ignored;
    if (fs::is_empty(subfolder, ignored)) fs::remove(subfolder, ignored);
  }
}

ScanResult scan(const fs::path& vault) {
  ScanResult result;
  fs::path inbox = inbox_folder(vault);
  if (!is_folder_following_links(inbox)) return result;
  for (const Found& found : walk_inbox(inbox).files) {
    std::string relative = relative_text(found.path, inbox);
    if (!found.is_link && has_text_extension(found.path)) {
      result.text_notes.push_back(std::move(relative));
    } else {
      result.others.push_back(std::move(relative));
    }
  }
  std::sort(result.text_notes.begin(), result.text_notes.end());
  std::sort(result.others.begin(), result.others.end());
  return result;
}

ConversionReport convert_documents(const fs::path& vault) {
  ConversionReport report;
  fs::path inbox = inbox_folder(vault);
  if (!is_folder_following_links(inbox)) return report;
  for (const Found& found : walk_inbox(inbox).files) {
    if (found.is_link) continue;
    std::string name = found.path.has_filename() ? lossy(found.path.filename().native()) : "";
    auto extension = convert::file_extension(name);
    if (!extension || !convert::is_convertible_ext(*extension)) continue;
    auto converted = convert::convert_file(vault, found.path, text::ascii_lowercase(*extension));
    if (!converted) {
      report.failed.emplace_back(name, converted.error().to_string());
    } else if (*converted) {
      report.converted.push_back(name);
    } else {
      report.duplicates.push_back(name);
    }
  }
  return report;
}

Result<InboxReport> process(const fs::path& vault, std::string_view write_dir,
                            bool convert_documents_too) {
  InboxReport report;
  fs::path inbox = inbox_folder(vault);
  if (!is_folder_following_links(inbox)) return report;
  fs::path destination = vault / fs::path(std::string(write_dir)) / kFromInbox;
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(convert::io_error(destination, ec));

  Walk walk = walk_inbox(inbox);
  report.failed = std::move(walk.unlisted);
  for (const Found& found : walk.files) {
    std::string relative = relative_text(found.path, inbox);
    if (found.is_link || !has_text_extension(found.path)) {
      report.pending.push_back(std::move(relative));
      continue;
    }
    auto moved = move_note(found.path, destination);
    if (moved) {
      report.moved.push_back(relative_text(*moved, vault));
    } else {
      report.failed.push_back(relative + ": " + moved.error());
    }
  }
  prune_empty_dirs(inbox);
  if (convert_documents_too && !report.pending.empty()) {
    ConversionReport conversion = convert_documents(vault);
    report.converted = conversion.converted.size();
    for (auto& [name, error] : conversion.failed) report.failed.push_back(name + ": " + error);
    report.pending = scan(vault).others;
  }
  return report;
}

std::optional<uint64_t> fingerprint(const fs::path& vault) {
  fs::path inbox = inbox_folder(vault);
  if (!is_folder_following_links(inbox)) return std::nullopt;
  SipHasher13 hasher;
  uint64_t count = 0;
  std::vector<fs::path> folders{inbox};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      struct stat info {};
      bool known = ::lstat(path.c_str(), &info) == 0;
      if (known && S_ISDIR(info.st_mode)) {
        folders.push_back(path);
        continue;
      }
      if (is_partial_name(lossy(path.filename().native()))) continue;
      if (++count > kFingerprintFiles) {
        hasher.write_u64(kFingerprintFiles + 1);
        return hasher.finish();
      }
      std::string text = lossy(path.native());
      hasher.write(text.data(), text.size());
      const unsigned char separator = 0xFF;
      hasher.write(&separator, 1);
      hasher.write_u64(known ? static_cast<uint64_t>(info.st_size) : 0);
      if (known && info.st_mtim.tv_sec >= 0) {
        unsigned __int128 ms = static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1000 +
                               static_cast<uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
        hasher.write_u64(1);
        hasher.write_u64(static_cast<uint64_t>(ms));
        hasher.write_u64(static_cast<uint64_t>(ms >> 64));
      } else {
        hasher.write_u64(0);
      }
    }
  }
  hasher.write_u64(count);
  return hasher.finish();
}

}  // namespace quillmere::inbox
