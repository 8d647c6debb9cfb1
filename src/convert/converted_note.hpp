// Converted notes: one document from the vault's `.inbox` becomes a Markdown note with a
// fixed front matter in the category folder of its type ("资料/论文" for PDF, ...), a
// document converted before is recognised by its name and content hash, and the source is
// archived into `.inbox-archive/YYYY-MM`. Nothing is ever overwritten: notes and archived
// files are created exclusively under the next free name ("report-2.pdf").
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "error.hpp"

namespace quillmere::convert {

// pdf, csv, htm, html, docx, pptx, xlsx or epub, any ASCII case.
bool is_convertible_ext(std::string_view extension);

// The written note's path, or nullopt when the document had been converted before (its
// source is archived and nothing is written). `extension` is lower-case.
Result<std::optional<std::filesystem::path>> convert_file(const std::filesystem::path& vault,
                                                          const std::filesystem::path& source,
                                                          std::string_view extension);

// The first usable line of the first 40 (not a table, quotation or rule; at most 80
// characters), else the source file's stem, else "untitled".
std::string note_title(std::string_view body, const std::filesystem::path& source);
// A file stem from a title: characters that files cannot hold become "-", control
// characters blanks, outer dots and blanks go, at most 80 characters, "untitled" when empty.
std::string sanitize_file_name(std::string_view title);
// A YAML double-quoted scalar: backslash and double quote escaped, and every control or line
// break character written as an escape, so a value stays on its line.
std::string yaml_quote(std::string_view text);
// Moves the source into the month folder of `.inbox-archive` under a free name.
Result<void> archive_original(const std::filesystem::path& vault,
                              const std::filesystem::path& source);
Error io_error(const std::filesystem::path& path, std::error_code error);

// The error code whose text is "too many files with the same name".
std::error_code names_exhausted();

// Offers `name`, then "stem-2.ext" up to "stem-999.ext" (stem and extension split at the
// last "." that is not the first character) to `claim`, which creates the file or fails;
// a name past the file system's 255 bytes loses the end of its stem, at a character
// boundary, so that the "-N" suffix and the extension always fit;
// EEXIST moves on to the next name. Returns the claimed path, the first other error, or
// names_exhausted() for the last candidate.
using ClaimName = std::function<std::expected<void, std::error_code>(const std::filesystem::path&)>;
std::expected<std::filesystem::path, std::pair<std::filesystem::path, std::error_code>>
claim_free_name(const std::filesystem::path& folder, std::string_view name, const ClaimName& claim);

}  // namespace quillmere::convert
