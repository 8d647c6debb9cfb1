/*
 * Turns a document into a Markdown note in a vault folder chosen by its format, then moves the
 * document into a monthly archive. convert_file runs the steps in a fixed order: size check, read,
 * hash, text extraction, duplicate search, note, archive. The note is written before the document
 * is moved, so if archiving fails, a second run with the same file finds the note by its
 * source_file and content_hash lines and just archives. Note and archive names both go through
 * claim_free_name, which tries numbered names until its callback takes one.
 */
#include "convert/converted_note.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "convert/extract.hpp"
#include "domain/hash/hash.hpp"
#include "files/files.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::convert {
namespace fs = std::filesystem;
namespace {

// What Linux file systems allow for one name, counted in bytes.
constexpr size_t kMaxNameBytes = 255;
// Larger documents are refused before they are read.
constexpr uintmax_t kMaxDocumentBytes = 256u << 20;

struct Category {
  std::string_view folder;
  std::string_view label;
};

// Compares exactly, so the extension must be lowercase and without its dot. is_convertible_ext
// lowers it first; convert_file passes it on as given, so its caller has to supply that form.
std::optional<Category> category_of(std::string_view extension) {
  if (extension == "pdf") return Category{"资料/论文", "PDF"};
  if (extension == "docx") return Category{"资料/文档", "DOCX"};
  if (extension == "pptx") return Category{"资料/演示", "PPTX"};
  if (extension == "xlsx" || extension == "csv") return Category{"资料/表格", "表格"};
  if (extension == "html" || extension == "htm") return Category{"资料/网页", "HTML"};
  if (extension == "epub") return Category{"资料/电子书", "EPUB"};
  return std::nullopt;
}

class NamesExhaustedCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "quillmere.names"; }
  std::string message(int) const override { return "too many files with the same name"; }
};

bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Control characters (line breaks included) become blanks, so a name stays on its line.
std::string one_line(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = text::utf8::next(text, pos);
    bool breaks = is_control(cp) || cp == 0x2028 || cp == 0x2029;
    text::utf8::append(out, breaks ? U' ' : cp);
  }
  return out;
}

// A Linux file name is plain bytes and need not be UTF-8; it is made valid because it goes into
// the note's text and into new names.
std::string lossy_name(const fs::path& path) {
  return text::utf8::to_valid_lossy(path.filename().native());
}

// "a.tar.gz" gives "a.tar"; a name whose only dot comes first, such as ".notes", is kept whole.
std::string stem_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// The duplicate key found in a Markdown note directly in `folder`.
bool already_converted(const fs::path& folder, std::string_view key) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be listed counts as holding no duplicate, so the conversion goes on.
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const fs::path& path = it->path();
    if (path.extension() != ".md") continue;
    auto text = files::read_whole_file(path);
    if (!text || !text::utf8::is_valid(*text)) continue;
    if (text->find(key) != std::string::npos) return true;
  }
  return false;
}

// A file name of at most kMaxNameBytes: the stem is cut at a character boundary before its
// suffix and extension; an extension too long for that is cut with the stem.
std::string fitted_name(std::string_view stem, std::string_view suffix,
                        std::string_view dotted_extension) {
  if (stem.size() + suffix.size() + dotted_extension.size() <= kMaxNameBytes) {
    return fmt::format("{}{}{}", stem, suffix, dotted_extension);
  }
  // Such an extension would leave the stem fewer than 16 bytes, so both are cut as one text and
  // the suffix goes last, where it still tells the candidates apart.
  if (suffix.size() + dotted_extension.size() + 16 > kMaxNameBytes) {
    std::string whole = fmt::format("{}{}", stem, dotted_extension);
    return fmt::format("{}{}", text::utf8::leading_bytes(whole, kMaxNameBytes - suffix.size()),
                       suffix);
  }
  // For a stem of 100 three-byte characters with "-2" and ".md", 255 - 2 - 3 leaves 250 bytes; the
  // cut keeps 83 whole characters, 249 bytes.
  std::string_view cut =
      text::utf8::leading_bytes(stem, kMaxNameBytes - suffix.size() - dotted_extension.size());
  return fmt::format("{}{}{}", cut, suffix, dotted_extension);
}

}  // namespace

std::error_code names_exhausted() {
  // An error_code keeps a pointer to its category and compares it by address, so one lasting
  // object is needed. The value 1 is non-zero, so the code tests as an error.
  static const NamesExhaustedCategory category;
  return {1, category};
}

Error io_error(const fs::path& path, std::error_code error) {
  return Error::io(path, error);
}

bool is_convertible_ext(std::string_view extension) {
  return category_of(text::ascii_lowercase(extension)).has_value();
}

// claim must take the name in one step and report EEXIST if it is in use; checking first and
// creating later would let another process take it in between. "report.pdf" is tried as it is,
// then as "report-2.pdf" up to "report-999.pdf". On failure the pair holds the last name tried and
// the error.
std::expected<fs::path, std::pair<fs::path, std::error_code>> claim_free_name(
    const fs::path& folder, std::string_view name, const ClaimName& claim) {
  std::string stem = stem_of(name);
  std::string dotted_extension =
      name.size() > stem.size() ? std::string(name.substr(stem.size())) : "";
  fs::path candidate;
  for (int n = 1; n <= 999; ++n) {
    candidate = folder /
                fitted_name(stem, n == 1 ? std::string() : fmt::format("-{}", n), dotted_extension);
    auto claimed = claim(candidate);
    if (claimed) return candidate;
    if (claimed.error().value() != EEXIST || claimed.error().category() != std::system_category()) {
      return std::unexpected(std::pair{candidate, claimed.error()});
    }
  }
  return std::unexpected(std::pair{candidate, names_exhausted()});
}

// Keeps the result on one line, so that the front matter stays intact and already_converted can
// find it by plain text search. The name a"b becomes "a\"b".
std::string yaml_quote(std::string_view text) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t cp = text::utf8::next(text, pos);
    switch (cp) {
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case 0x85:
        out += "\\N";
        break;
      case 0x2028:
        out += "\\L";
        break;
      case 0x2029:
        out += "\\P";
        break;
      default:
        // The controls with escapes of their own are handled above; the rest lie at or below 0x9F,
        // so two hex digits are enough.
        if (is_control(cp)) {
          out += fmt::format("\\x{:02X}", static_cast<unsigned>(cp));
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  return out + "\"";
}

// Looks at the first 40 lines, blank ones included, for a level-one heading or plain text of at
// most 80 characters; longer ones are passed over, as are other headings, quotes, table rows and
// rules. The first match wins, so plain text before a heading becomes the title. Without a match
// the source's stem is used.
std::string note_title(std::string_view body, const fs::path& source) {
  size_t start = 0;
  for (int line_number = 0; line_number < 40 && start <= body.size(); ++line_number) {
    size_t feed = body.find('\n', start);
    std::string_view line =
        body.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    // One past the end marks that no line is left; a start equal to the size is still a valid,
    // empty last line.
    start = feed == std::string_view::npos ? body.size() + 1 : feed + 1;
    if (line.ends_with('\r') && feed != std::string_view::npos) line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty()) continue;
    if (line.starts_with("# ")) {
      std::string_view heading = text::trim(line.substr(2));
      if (!heading.empty() && text::utf8::char_count(heading) <= 80) return one_line(heading);
      continue;
    }
    if (line.starts_with('#') || line.starts_with('>') || line.starts_with('|') ||
        line.starts_with("---")) {
      continue;
    }
    if (text::utf8::char_count(line) <= 80) return one_line(line);
  }
  if (!source.has_filename()) return "untitled";
  return one_line(stem_of(lossy_name(source)));
}

// Makes a title fit for a single path component: "Q1/Q2: plan" becomes "Q1-Q2- plan".
std::string sanitize_file_name(std::string_view title) {
  std::string out;
  size_t pos = 0;
  while (pos < title.size()) {
    char32_t cp = text::utf8::next(title, pos);
    if (std::u32string_view(U"\"*/:<>?\\|").find(cp) != std::u32string_view::npos) {
      out += '-';
    } else {
      text::utf8::append(out, is_control(cp) ? U' ' : cp);
    }
  }
  std::string_view trimmed = text::trim(out);
  // For "..." the first pass leaves "." and the second removes it from the front, so the emptiness
  // check before back() is needed. The empty result then becomes "untitled".
  while (!trimmed.empty() && (trimmed.front() == '.' || trimmed.back() == '.')) {
    if (trimmed.front() == '.') trimmed.remove_prefix(1);
    if (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  }
  std::string stem(trimmed);
  if (stem.empty()) return "untitled";
  // This limit counts characters; fitted_name later limits bytes, since 80 four-byte characters
  // take 320.
  if (text::utf8::char_count(stem) > 80) {
    stem = std::string(text::trim(stem.substr(0, text::utf8::byte_offset_of_char(stem, 80))));
  }
  return stem;
}

Result<void> archive_original(const fs::path& vault, const fs::path& source) {
  fs::path month = vault / ".inbox-archive" / calendar::ClockReading::now().format("%Y-%m");
  std::error_code ec;
  fs::create_directories(month, ec);
  if (ec) return fail(io_error(month, ec));
  std::string name = source.has_filename() ? lossy_name(source) : "file";
  // Keeps the path that the move itself reported, since claim_free_name can pair an error with the
  // candidate alone.
  std::optional<files::PathError> move_error;
  auto placed = claim_free_name(
      month, name, [&](const fs::path& candidate) -> std::expected<void, std::error_code> {
        auto moved = files::move_without_replacing(source, candidate);
        if (moved) return {};
        if (moved.error().error.value() == EEXIST && moved.error().path == candidate) {
          return std::unexpected(moved.error().error);
        }
        move_error = moved.error();
        return std::unexpected(moved.error().error);
      });
  if (placed) return {};
  if (move_error) return fail(io_error(move_error->path, move_error->error));
  return fail(io_error(placed.error().first, placed.error().second));
}

Result<std::optional<fs::path>> convert_file(const fs::path& vault, const fs::path& source,
                                             std::string_view extension) {
  std::error_code size_error;
  uintmax_t size = fs::file_size(source, size_error);
  // A failed size query is not an error here; the read below decides whether the file is usable.
  if (!size_error && size > kMaxDocumentBytes) {
    // The size is rounded up, so one byte over the limit is reported as 257 MiB and not as 256.
    return fail(document_error(fmt::format(
        "the document is {} MiB, more than the {} MiB that can be converted; split it first",
        (size + (1u << 20) - 1) >> 20, kMaxDocumentBytes >> 20)));
  }
  auto bytes = files::read_whole_file(source);
  if (!bytes) {
    // A source that is gone was moved or removed meanwhile; any other read failure is the
    // file's own.
    Error unreadable = io_error(source, bytes.error());
    if (bytes.error() == std::errc::no_such_file_or_directory) return fail(unreadable);
    return fail(unreadable.because(ErrorReason::UnusableDocument));
  }
  // The first 16 hex digits are 64 bits of the hash, taken over the file's raw bytes and not over
  // the extracted text.
  std::string hash = domain::hash::hex32(domain::hash::sha256(*bytes)).substr(0, 16);
  std::string name = source.has_filename() ? lossy_name(source) : "";
  auto extracted = extract_markdown(source, extension, *bytes);
  if (!extracted) return fail(extracted.error());
  // body is a view into extracted, which must stay alive and unchanged until the note is built.
  std::string_view body = text::trim(*extracted);
  if (body.empty()) {
    return fail(document_error("no text extracted (possibly a scanned PDF; OCR it first)"));
  }
  auto category = category_of(extension);
  if (!category) return fail(document_error("unsupported format: " + std::string(extension)));
  // The char8_t text tells the path that these bytes are UTF-8.
  fs::path folder =
      vault / fs::path(std::u8string(reinterpret_cast<const char8_t*>(category->folder.data()),
                                     category->folder.size()));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(io_error(folder, ec));

  std::string source_line = "source_file: " + yaml_quote(name);
  std::string hash_line = "content_hash: " + hash;
  // These two lines must stay adjacent and in this order in the note below, or no duplicate would
  // be found. Name and content must both match; the same bytes under another name give a new note.
  if (already_converted(folder, source_line + "\n" + hash_line)) {
    auto archived = archive_original(vault, source);
    if (!archived) return fail(archived.error());
    // An empty optional is a success without a new note: the document was archived and its earlier
    // note stays.
    return std::optional<fs::path>();
  }

  std::string title = note_title(body, source);
  // Read once so that both times in the note agree.
  const auto clock = calendar::ClockReading::now();
  std::string stamp = clock.format("%Y-%m-%dT%H:%M:%S");
  std::string minute = clock.format("%Y-%m-%d %H:%M");
  // Rounded up: 1 and 1024 bytes give 1 KB, 1025 bytes give 2.
  uint64_t kilobytes = (bytes->size() + 1023) / 1024;
  std::string note = fmt::format(
      "---\nknowledge_stage: raw\nimportance: 3\ntags: [{label}]\nexpire_at:\n{source}\n{hash}\n"
      "converted_at: {stamp}\n---\n\n# {title}\n\n> Source: {name} ({label}, {kb} KB) - converted "
      "{minute}\n\n{body}\n",
      fmt::arg("label", category->label), fmt::arg("source", source_line),
      fmt::arg("hash", hash_line), fmt::arg("stamp", stamp), fmt::arg("title", title),
      fmt::arg("name", one_line(name)), fmt::arg("kb", kilobytes), fmt::arg("minute", minute),
      fmt::arg("body", body));

  auto written = claim_free_name(
      folder, sanitize_file_name(title) + ".md",
      [&](const fs::path& candidate) { return files::create_new_file(candidate, note); });
  if (!written) return fail(io_error(written.error().first, written.error().second));
  auto archived = archive_original(vault, source);
  if (!archived) return fail(archived.error());
  return std::optional<fs::path>(*written);
}

}  // namespace quillmere::convert
