// Document text extraction: the text of one PDF, CSV, HTML, DOCX, PPTX, XLSX or EPUB file as
// Markdown, chosen by the file's extension. Failures are document errors with a lower-case
// message naming the step ("could not open the PPTX: ...").
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "convert/zip_archive.hpp"
#include "error.hpp"

namespace quillmere::convert {

// A failure that belongs to the document itself: a Config error whose reason is
// ErrorReason::UnusableDocument, so that the inbox sets the file aside instead of trying it
// on every pass.
Error document_error(std::string message);

// `extension` is lower-case without the dot; `bytes` are the whole file. The PDF reader
// opens the file again at `path`; the others work on the bytes.
Result<std::string> extract_markdown(const std::filesystem::path& path, std::string_view extension,
                                     std::string_view bytes);

// The text of every sheet as one table each ("## name", rows as "| a | b |"), at most 300
// rows per sheet, each row ending at its last cell. A cell reference past column XFD or row
// 1,048,576 fails the workbook, and so do more than 200,000 cells in a sheet's first rows.
Result<std::string> xlsx_to_markdown(std::string_view bytes);
// The text of the archive's HTML entries, in byte order of their names.
Result<std::string> epub_to_markdown(std::string_view bytes);
// Plain text at width 100 with emphasis marks (*em*, **strong**, `code`); bytes that are
// not UTF-8 become U+FFFD. Fails only for a text past kMaxHtmlBytes; any nesting depth and any
// number of unclosed tags are fine.
inline constexpr size_t kMaxHtmlBytes = 16u << 20;
Result<std::string> html_to_markdown(std::string_view html);
// The text of the first candidate entry that exists.
Result<std::string> read_zip_entry(ZipArchive& archive,
                                   std::span<const std::string_view> candidates);

// Decodes the five predefined entity references, "&amp;" last; numeric references stay.
std::string xml_unescape(std::string_view text);
// Keeps non-blank lines without their trailing blanks, reduces runs of blank lines to one
// empty line and trims the whole.
std::string tidy_text(std::string_view text);

}  // namespace quillmere::convert
