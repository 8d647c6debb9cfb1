// The inbox job: one pass over the vault's `.inbox` folder moves the text notes dropped there
// into `<write_dir>/_from_inbox`, converts the other documents into notes (PDF, DOCX, ...)
// and reports what was moved, converted, left pending or failed. Symbolic links inside
// `.inbox` are never followed, moved or converted: they stay and count as pending.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace quillmere::inbox {

struct InboxReport {
  std::vector<std::string> moved;    // new vault-relative paths of moved text notes
  std::vector<std::string> pending;  // `.inbox`-relative paths of files left that are not notes
  std::vector<std::string> failed;   // "what: error" lines
  size_t converted = 0;
};

struct ConversionReport {
  std::vector<std::string> converted;   // file names that produced a new note
  std::vector<std::string> duplicates;  // file names converted before (archived, no note)
  std::vector<std::pair<std::string, std::string>> failed;  // file name, error text
};

// One pass. Fails only when `<write_dir>/_from_inbox` cannot be created; a missing `.inbox`
// gives the empty report and creates nothing.
Result<InboxReport> process(const std::filesystem::path& vault, std::string_view write_dir,
                            bool convert_documents);
// Converts every convertible document of `.inbox`, in path order. Never fails.
ConversionReport convert_documents(const std::filesystem::path& vault);

struct ScanResult {
  std::vector<std::string> text_notes;
  std::vector<std::string> others;
};
// The files of `.inbox` as `.inbox`-relative paths, each list in byte order.
ScanResult scan(const std::filesystem::path& vault);

// Downloads and temporary files, which the inbox leaves alone: names starting with "." or
// "~$" or ending with .part, .partial, .crdownload, .download, .filepart or .tmp (any case).
bool is_partial_name(std::string_view name);
// md, markdown or txt, any ASCII case.
bool is_text_ext(std::string_view extension);

// Removes every empty folder below `folder`, deepest first; `folder` itself stays, links are
// never entered or removed, and every error is ignored.
void prune_empty_dirs(const std::filesystem::path& folder);

// A 64-bit summary of the `.inbox` tree (paths, sizes and modification times of the first
// 5000 files that are not partial), compared between polls; nullopt when `.inbox` is not a
// folder.
std::optional<uint64_t> fingerprint(const std::filesystem::path& vault);

}  // namespace quillmere::inbox
