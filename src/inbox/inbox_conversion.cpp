// Converting the documents of `.inbox` one at a time under the conversion record and its
// lock, and setting aside the document a conversion that never ended was working on.
#include <algorithm>

#include "convert/converted_note.hpp"
#include "domain/note_files.hpp"
#include "files/files.hpp"
#include "files/folder_lock.hpp"
#include "inbox/inbox.hpp"
#include "inbox/inbox_files.hpp"
#include "inbox/inbox_refusals.hpp"
#include "text/unicode.hpp"

namespace quillmere::inbox {
namespace {

constexpr std::string_view kConvertingRecord = ".converting";
constexpr std::string_view kConvertingLock = ".converting.lock";
constexpr std::string_view kStoppedWhileConverting =
    "the app stopped while converting this file (the converter may crash on it); it is not "
    "converted automatically again: to try once more, drop it into .inbox again";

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
            std::string(kRefusedFolder) + " (" + aside.error().message() +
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

}  // namespace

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
                                             std::string(kRefusedFolder) + ": " +
                                             aside.error().message() + ")");
      }
    }
  }
  std::error_code ignored;
  fs::remove(record, ignored);
  return report;
}
}  // namespace quillmere::inbox
