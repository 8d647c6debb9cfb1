// The inbox job: one pass over the vault's `.inbox` folder moves the text notes dropped there
// into `<write_dir>/_from_inbox`, converts the other documents into notes (PDF, DOCX, ...)
// and reports what was moved, converted, refused, left to do or failed. Symbolic links, pipes
// and other files that are not regular inside `.inbox` are never followed, moved or converted.
//
// A document the converters refuse (no text, a ZIP bomb, unreadable, ...) and one that was
// being converted when the process died are moved into `.inbox-failed` beside
// `.inbox-archive`, with `<name>.reason.txt` beside it, and are never converted
// automatically again; dropping one into `.inbox` again tries once more. Which document is
// being converted is recorded in `.inbox-failed/.converting` before the converter runs, under
// the lock `.inbox-failed/.converting.lock`; a later pass that finds the record with its lock
// free knows that the conversion never ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace quillmere::inbox {

inline constexpr std::string_view kRefusedFolder = ".inbox-failed";

// A file that the inbox will not convert, and why.
struct Refusal {
  std::string file;  // vault-relative with "/": `.inbox-failed/<name>` or `.inbox/<path>`
  std::string reason;
  // Set aside because its conversion was cut short (the process ended during it), not
  // because a converter refused it.
  bool interrupted = false;
};

struct InboxReport {
  std::vector<std::string> moved;  // new vault-relative paths of moved text notes
  // `.inbox`-relative paths of the documents still to be converted by a later pass.
  std::vector<std::string> pending;
  // Moved into `.inbox-failed` by this pass, then the files left in `.inbox` that no pass
  // converts (links, pipes, types that are not convertible).
  std::vector<Refusal> refused;
  std::vector<std::string> failed;  // "what: error" lines; what failed is tried again
  size_t converted = 0;
  std::vector<std::string> duplicates;  // file names converted before (archived, no note)
};

struct ConversionReport {
  std::vector<std::string> converted;   // file names that produced a new note
  std::vector<std::string> duplicates;  // file names converted before (archived, no note)
  // File name and error text of documents that stay in `.inbox` to be tried again (the note
  // or the archive could not be written, the conversion record could not be kept).
  std::vector<std::pair<std::string, std::string>> failed;
  std::vector<Refusal> refused;  // moved into `.inbox-failed`
};

// One pass. Fails only when `<write_dir>/_from_inbox` cannot be created; a missing `.inbox`
// gives the empty report and creates nothing.
Result<InboxReport> process(const std::filesystem::path& vault, std::string_view write_dir,
                            bool convert_documents);
// Converts every convertible document of `.inbox`, in path order. Never fails. Another
// process converting in the same vault at the same time makes this pass convert nothing.
ConversionReport convert_documents(const std::filesystem::path& vault);
// The same with another converter in place of `convert::convert_file`.
using Converter = std::function<Result<std::optional<std::filesystem::path>>(
    const std::filesystem::path& vault, const std::filesystem::path& source,
    std::string_view extension)>;
ConversionReport convert_documents(const std::filesystem::path& vault, const Converter& convert);

// What no pass will convert: the files of `.inbox-failed` (by name) with the first line of
// their reason, then the files refused in `.inbox`; at most `limit` of them, and how many
// there are in all.
struct Refusals {
  std::vector<Refusal> files;
  size_t total = 0;
};
Refusals list_refusals(const std::filesystem::path& vault, size_t limit);

struct ScanResult {
  std::vector<std::string> text_notes;
  std::vector<std::string> others;
};
// The files of `.inbox` as `.inbox`-relative paths, each list in byte order.
ScanResult scan(const std::filesystem::path& vault);

// Downloads and temporary files, which the inbox leaves alone: names starting with "." or
// "~$" or ending with .part, .partial, .crdownload, .download, .filepart or .tmp (any case).
bool is_partial_name(std::string_view name);

// Removes every empty folder below `folder`, deepest first; `folder` itself stays, links are
// never entered or removed, and every error is ignored.
void prune_empty_dirs(const std::filesystem::path& folder);

// A 64-bit summary of the `.inbox` tree (paths, sizes and modification times of the first
// 5000 files that are not partial), compared between polls; nullopt when `.inbox` is not a
// folder.
std::optional<uint64_t> fingerprint(const std::filesystem::path& vault);

}  // namespace quillmere::inbox
