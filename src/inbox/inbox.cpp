#include "inbox/inbox.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "convert/converted_note.hpp"
#include "domain/note_files.hpp"
#include "files/files.hpp"
#include "files/folder_lock.hpp"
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

// An entry whose metadata cannot be read counts as a regular file: reading it says why not.
enum class FileKind { Regular, Link, Special };

struct Found {
  fs::path path;
  FileKind kind = FileKind::Regular;
  std::optional<struct stat> info;  // nullopt when its metadata could not be read
};

FileKind kind_of(const std::optional<struct stat>& info) {
  if (!info) return FileKind::Regular;
  if (S_ISLNK(info->st_mode)) return FileKind::Link;
  if (S_ISREG(info->st_mode)) return FileKind::Regular;
  return FileKind::Special;
}

// Calls `visit` with each non-partial file below `.inbox`, in no set order, until it returns
// false; links are files here and are never entered. `unlisted` hears "folder: error" of each
// folder that could not be listed.
template <typename Visit, typename Unlisted>
void for_each_inbox_file(const fs::path& inbox, Visit&& visit, Unlisted&& unlisted) {
  std::vector<fs::path> folders{inbox};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      unlisted(lossy(folder.native()) + ": " + ec.message());
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      std::optional<struct stat> info;
      if (struct stat read{}; ::lstat(path.c_str(), &read) == 0) info = read;
      if (info && S_ISDIR(info->st_mode)) {
        folders.push_back(path);
        continue;
      }
      if (is_partial_name(lossy(path.filename().native()))) continue;
      if (!visit(Found{path, kind_of(info), info})) return;
    }
  }
}

struct Walk {
  std::vector<Found> files;
  std::vector<std::string> unlisted;  // "folder: error" of folders that could not be listed
};

// The files of `for_each_inbox_file`, sorted by path.
Walk walk_inbox(const fs::path& inbox) {
  Walk walk;
  for_each_inbox_file(
      inbox,
      [&](Found found) {
        walk.files.push_back(std::move(found));
        return true;
      },
      [&](std::string folder_error) { walk.unlisted.push_back(std::move(folder_error)); });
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
  return domain::is_note_name(name);
}

// Moves one file into `destination` under a free name; returns the new path.
std::expected<fs::path, std::string> move_into(const fs::path& source,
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

constexpr std::string_view kReasonSuffix = ".reason.txt";
constexpr std::string_view kRefusalPrefixOfOldRecords = "Config error: ";
constexpr std::string_view kConvertingRecord = ".converting";
constexpr std::string_view kConvertingLock = ".converting.lock";
constexpr uintmax_t kLargestRecord = 64 * 1024;
constexpr std::string_view kStoppedWhileConverting =
    "the app stopped while converting this file (the converter may crash on it); it is not "
    "converted automatically again: to try once more, drop it into .inbox again";

std::string folder_text(std::string_view folder, const std::string& relative) {
  return std::string(folder) + "/" + relative;
}

// Why a file left in `.inbox` after the text notes moved will never be converted, or nullopt
// for a document still to be converted.
std::optional<std::string> left_reason(const Found& found) {
  if (found.kind == FileKind::Link) return "a symbolic link (links are never followed)";
  if (found.kind == FileKind::Special) return "not a regular file (a pipe, socket or device)";
  const std::string name = lossy(found.path.filename().native());
  auto extension = domain::name_extension(name);
  if (extension && convert::is_convertible_ext(*extension)) return std::nullopt;
  return "not a convertible type (pdf, csv, htm, html, docx, pptx, xlsx, epub)";
}

bool is_text_note(const Found& found) {
  return found.kind == FileKind::Regular && has_text_extension(found.path);
}

// A small file of the inbox's own (a record or a reason), or nullopt when it is missing, not a
// regular file or larger than any the inbox writes.
std::optional<std::string> read_own_file(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kLargestRecord) return std::nullopt;
  auto bytes = files::read_whole_file(path);
  if (!bytes || bytes->size() > kLargestRecord) return std::nullopt;
  return std::move(*bytes);
}

// Moves a refused file into `.inbox-failed` and writes its reason beside it.
std::expected<Refusal, std::string> move_aside(const fs::path& vault, const fs::path& source,
                                               std::string reason) {
  fs::path folder = vault / kRefusedFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  auto placed = move_into(source, folder);
  if (!placed) return std::unexpected(placed.error());
  std::string name = placed->filename().native();
  std::string from = relative_text(source, vault);
  // The file is kept whether or not its reason can be written; the report still carries it.
  (void)files::replace_file(folder / (name + std::string(kReasonSuffix)),
                            folder / ("." + name + std::string(kReasonSuffix) + ".tmp"),
                            reason + "\nfrom: " + from + "\n");
  return Refusal{relative_text(*placed, vault), std::move(reason)};
}

// A converter's error that belongs to the document (unreadable, no text, a ZIP bomb, a format
// fault), as opposed to one of writing the note or the archive, which may pass.
bool refuses_document(const Error& error) {
  return error.reason() == ErrorReason::UnusableDocument;
}

// The `.inbox`-relative path that a conversion record names, when it is one that stays
// inside `.inbox`.
std::optional<fs::path> recorded_path(std::string_view bytes) {
  if (bytes.empty() || bytes.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path relative{std::string(bytes)};
  if (relative.is_absolute()) return std::nullopt;
  for (const fs::path& part : relative) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }
  return relative;
}

// Replaces the conversion record whole (a new file renamed over it). It is not flushed to
// disk: it guards against a process that dies, whose writes the kernel keeps; after a
// power cut the document is at worst converted once more.
std::expected<void, std::error_code> write_record(const fs::path& record, std::string_view bytes) {
  fs::path temporary = record;
  temporary += ".tmp";
  std::error_code ec;
  fs::remove(temporary, ec);
  auto created = files::create_new_file(temporary, bytes);
  if (!created) return created;
  fs::rename(temporary, record, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(ec);
  }
  return {};
}

// Handles the record of a conversion that never ended (its writer is gone, since this pass
// holds the lock): the document it names is moved aside. False when that document is still
// in `.inbox` and could not be moved, which must stop every conversion until it is.
bool recover_unfinished(const fs::path& vault, const fs::path& record, ConversionReport& report) {
  auto bytes = read_own_file(record);
  std::error_code ignored;
  if (!bytes) {
    fs::remove(record, ignored);
    return true;
  }
  fs::path inbox = inbox_folder(vault);
  auto relative = recorded_path(*bytes);
  fs::path source = relative ? inbox / *relative : fs::path();
  std::error_code ec;
  if (!relative || !fs::is_regular_file(fs::symlink_status(source, ec))) {
    fs::remove(record, ignored);
    return true;
  }
  auto aside = move_aside(vault, source, std::string(kStoppedWhileConverting));
  if (!aside) {
    report.failed.emplace_back(
        relative_text(source, inbox),
        "the app stopped while converting this file and it could not be moved to " +
            std::string(kRefusedFolder) + " (" + aside.error() +
            "); move it out of .inbox to let the other documents convert");
    return false;
  }
  aside->interrupted = true;
  report.refused.push_back(std::move(*aside));
  fs::remove(record, ignored);
  return true;
}

std::vector<Found> convertible_files(const fs::path& inbox) {
  std::vector<Found> documents;
  for (Found& found : walk_inbox(inbox).files) {
    if (found.kind == FileKind::Regular && !left_reason(found))
      documents.push_back(std::move(found));
  }
  return documents;
}

// Sorts what a pass leaves in `.inbox` into documents still to do and refusals; text notes
// (those that could not be moved) are in neither.
void sort_out_left(const std::vector<Found>& files, const fs::path& inbox, InboxReport& report) {
  for (const Found& found : files) {
    if (is_text_note(found)) continue;
    std::string relative = relative_text(found.path, inbox);
    if (auto reason = left_reason(found)) {
      report.refused.push_back({folder_text(".inbox", relative), std::move(*reason)});
    } else {
      report.pending.push_back(std::move(relative));
    }
  }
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
    if (is_text_note(found)) {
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
  return convert_documents(vault, convert::convert_file);
}

ConversionReport convert_documents(const fs::path& vault, const Converter& convert) {
  ConversionReport report;
  fs::path inbox = inbox_folder(vault);
  if (!is_folder_following_links(inbox)) return report;
  std::vector<Found> documents = convertible_files(inbox);
  fs::path refused_folder = vault / kRefusedFolder;
  fs::path record = refused_folder / kConvertingRecord;
  std::error_code ec;
  if (documents.empty() && !fs::exists(fs::symlink_status(record, ec))) return report;

  auto stop_all = [&](const std::string& why) {
    for (const Found& found : documents) {
      report.failed.emplace_back(lossy(found.path.filename().native()), why);
    }
    return report;
  };
  fs::create_directories(refused_folder, ec);
  if (ec) return stop_all(convert::io_error(refused_folder, ec).to_string());
  auto lock = files::FolderLock::try_acquire(refused_folder / kConvertingLock);
  if (!lock) {
    if (lock.error().busy) return report;  // another process converts them
    return stop_all(lock.error().reason);
  }
  if (!recover_unfinished(vault, record, report)) {
    return stop_all("not converted while an earlier document blocks the inbox");
  }
  documents = convertible_files(inbox);

  for (const Found& found : documents) {
    std::string name = found.path.has_filename() ? lossy(found.path.filename().native()) : "";
    auto recorded = write_record(record, found.path.lexically_relative(inbox).native());
    if (!recorded) {
      report.failed.emplace_back(name, "could not record the conversion: " +
                                           convert::io_error(record, recorded.error()).to_string());
      continue;
    }
    std::string extension = text::ascii_lowercase(*domain::name_extension(name));
    std::optional<std::string> refusal;
    try {
      auto converted = convert(vault, found.path, extension);
      if (!converted) {
        // The reason is the document's, told to the user: no kind prefix.
        if (refuses_document(converted.error())) {
          refusal = converted.error().message();
        } else {
          report.failed.emplace_back(name, converted.error().to_string());
        }
      } else if (*converted) {
        report.converted.push_back(name);
      } else {
        report.duplicates.push_back(name);
      }
    } catch (const std::exception& e) {
      refusal = std::string("conversion failed: ") + e.what();
    }
    if (refusal) {
      auto aside = move_aside(vault, found.path, *refusal);
      if (aside) {
        report.refused.push_back(std::move(*aside));
      } else {
        report.failed.emplace_back(name, *refusal + " (could not be moved to " +
                                             std::string(kRefusedFolder) + ": " + aside.error() +
                                             ")");
      }
    }
  }
  std::error_code ignored;
  fs::remove(record, ignored);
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
  std::vector<Found> left;
  for (Found& found : walk.files) {
    if (!is_text_note(found)) {
      left.push_back(std::move(found));
      continue;
    }
    std::string relative = relative_text(found.path, inbox);
    auto moved = move_into(found.path, destination);
    if (moved) {
      report.moved.push_back(relative_text(*moved, vault));
    } else {
      report.failed.push_back(relative + ": " + moved.error());
    }
  }
  prune_empty_dirs(inbox);
  if (convert_documents_too && !left.empty()) {
    ConversionReport conversion = convert_documents(vault);
    report.converted = conversion.converted.size();
    for (auto& [name, error] : conversion.failed) report.failed.push_back(name + ": " + error);
    report.refused = std::move(conversion.refused);
    report.duplicates = std::move(conversion.duplicates);
    left = walk_inbox(inbox).files;  // what failed, refusals left in place, new arrivals
  }
  sort_out_left(left, inbox, report);
  return report;
}

Refusals list_refusals(const fs::path& vault, size_t limit) {
  Refusals refusals;
  std::vector<Refusal> found;
  fs::path folder = vault / kRefusedFolder;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (name.starts_with('.') || name.ends_with(kReasonSuffix)) continue;
    std::string reason = "no reason recorded";
    if (auto text = read_own_file(it->path().string() + std::string(kReasonSuffix))) {
      std::string_view first(*text);
      first = first.substr(0, first.find('\n'));
      // Records written before reasons lost their kind prefix still carry it.
      if (first.starts_with(kRefusalPrefixOfOldRecords))
        first.remove_prefix(kRefusalPrefixOfOldRecords.size());
      if (!first.empty()) reason = lossy(std::string(first));
    }
    found.push_back({folder_text(kRefusedFolder, lossy(name)), std::move(reason)});
  }
  std::sort(found.begin(), found.end(),
            [](const Refusal& a, const Refusal& b) { return a.file < b.file; });
  fs::path inbox = inbox_folder(vault);
  if (is_folder_following_links(inbox)) {
    InboxReport left;
    sort_out_left(walk_inbox(inbox).files, inbox, left);
    for (Refusal& refusal : left.refused) found.push_back(std::move(refusal));
  }
  refusals.total = found.size();
  if (found.size() > limit) found.resize(limit);
  refusals.files = std::move(found);
  return refusals;
}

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
