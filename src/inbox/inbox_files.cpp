/*
 * Walks `.inbox` into a sorted list, tells text notes, convertible documents and files to leave
 * apart, and moves single files out under a free name. Entries are examined without following
 * links, while `.inbox` itself may be a link to a folder. Failures come back as values (an
 * `Error`, a nullopt, a line in `unlisted`) or, when pruning, are ignored. Nothing is remembered
 * between calls, so each one sees the folder as it is at that moment.
 */
#include "inbox/inbox_files.hpp"

#include <algorithm>

#include "convert/converted_note.hpp"
#include "domain/note_files.hpp"
#include "files/files.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::inbox {
namespace {

// A file of exactly 65536 bytes is still read; one byte more gives nullopt.
constexpr uintmax_t kLargestRecord = 64 * 1024;

bool has_text_extension(const fs::path& path) {
  // The extension views the name, which must outlive it.
  const std::string name = lossy(path.filename().native());
  return domain::is_note_name(name);
}

}  // namespace

fs::path inbox_folder(const fs::path& vault) {
  return vault / ".inbox";
}

bool is_folder_following_links(const fs::path& path) {
  std::error_code ec;
  // `status` follows a link to its target; a missing path or an error gives a status that is no
  // directory, so the answer is false and nothing is thrown.
  return fs::is_directory(fs::status(path, ec));
}

std::string lossy(const std::string& native) {
  return text::utf8::to_valid_lossy(native);
}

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
  // A backslash inside a file name turns into "/" too, and invalid bytes are already U+FFFD, so
  // the result is text for reports and need not lead back to the file.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Result<fs::path> move_into(const fs::path& source, const fs::path& destination) {
  std::string name = source.has_filename() ? lossy(source.filename().native()) : "note.md";
  std::optional<Error> move_error;
  auto placed = convert::claim_free_name(
      destination, name, [&](const fs::path& candidate) -> std::expected<void, std::error_code> {
        auto moved = files::move_without_replacing(source, candidate);
        if (moved) return {};
        // EEXIST on the candidate itself only says that this name is taken, so it is not kept as
        // the error to report. Any other failure is kept with the path it concerns, which the
        // plain error code returned below would lose.
        if (!(moved.error().error.value() == EEXIST && moved.error().path == candidate)) {
          move_error = Error::io(moved.error().path, moved.error().error);
        }
        return std::unexpected(moved.error().error);
      });
  if (placed) return *placed;
  return fail(move_error ? *move_error : Error::io(placed.error().first, placed.error().second));
}

std::optional<std::string> left_reason(const Found& found) {
  // The kind is tested before the name, so a link called `a.pdf` is refused as a link although its
  // extension is convertible.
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

std::optional<std::string> read_own_file(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, so a link or a pipe standing in the record's place is turned down
  // before anything is opened.
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kLargestRecord) return std::nullopt;
  auto bytes = files::read_whole_file(path);
  // The size is tested again on the bytes read, since the file may have grown after the first
  // test.
  if (!bytes || bytes->size() > kLargestRecord) return std::nullopt;
  return std::move(*bytes);
}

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
  // Subfolders are collected first and removed later, so the folder does not change while the
  // iterator is still running over it.
  std::vector<fs::path> subfolders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_error;
    if (fs::is_directory(fs::symlink_status(it->path(), status_error))) {
      subfolders.push_back(it->path());
    }
  }
  for (const fs::path& subfolder : subfolders) {
    // Children go first: a folder that held only empty folders is itself empty by the time it is
    // tested. `remove` deletes a directory only when it is empty, so a file that arrives after the
    // test keeps its folder.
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
  // The walk's order compares paths part by part, which puts `a/b` before `a-b`; byte order puts
  // `a-b` first, so the texts are sorted again.
  std::sort(result.text_notes.begin(), result.text_notes.end());
  std::sort(result.others.begin(), result.others.end());
  return result;
}
}  // namespace quillmere::inbox
