/*
 * Turns the bytes or path of one document into Markdown text, with extract_markdown choosing the
 * reader by extension. PDF goes through poppler, CSV is cut into table rows here, and DOCX, PPTX
 * and EPUB are opened as ZIP archives whose entries are walked as XML events or handed to
 * html_to_markdown. The CSV, DOCX, PPTX and EPUB readers collect raw text in one string and pass
 * it through tidy_text last, so they can emit spare blank lines freely. Failures of the archive,
 * the XML or poppler are rewrapped by document_error, which keeps only their message text and
 * gives them the reason the inbox acts on.
 */
#include "convert/extract.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "convert/xml_events.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::convert {

Error document_error(std::string message) {
  return Error::config(std::move(message)).because(ErrorReason::UnusableDocument);
}

namespace {

// Builds a new text in one pass: replacing in place would move the tail once per match.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // `from` must not be empty: an empty pattern matches at `done` each time and the loop would
  // never end. Replaced text is not searched again, so a `to` that contains `from`, as "\\|"
  // contains "|", is fine.
  size_t pos = text.find(from);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (; pos != std::string::npos; pos = text.find(from, done)) {
    out.append(text, done, pos - done);
    out += to;
    done = pos + from.size();
  }
  out.append(text, done);
  text = std::move(out);
}

// ---- PDF ----

// Poppler reports its errors through one process-wide hook; the last one of this thread
// becomes the failure's text.
thread_local std::string last_pdf_error;

void remember_pdf_error(const std::string& message, void*) {
  last_pdf_error = message;
}

// The hook is installed once per process, but it writes to a thread-local string, so PDFs read on
// different threads do not mix their messages.
Result<std::string> pdf_text(const std::filesystem::path& path) {
  static std::once_flag hook_set;
  std::call_once(hook_set, [] { poppler::set_debug_error_function(remember_pdf_error, nullptr); });
  // Without this, a message left by an earlier PDF on the same thread could be reported for this
  // one.
  last_pdf_error.clear();
  auto fail_with = [](std::string reason) {
    return fail(document_error("PDF text-layer extraction failed: " + reason));
  };
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
  if (!document) {
    return fail_with(last_pdf_error.empty() ? "the file could not be opened as a PDF"
                                            : last_pdf_error);
  }
  // Poppler returns a document object even when a password is needed, so a non-null pointer alone
  // does not mean that the pages can be read.
  if (document->is_locked()) return fail_with("the PDF is encrypted");
  std::string text;
  for (int i = 0; i < document->pages(); ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    // The UTF-8 bytes come as a vector without a terminating zero, hence the append by iterators.
    // The line feed after them keeps a page's last line from joining the next page's first.
    poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    text.append(utf8.begin(), utf8.end());
    text.push_back('\n');
  }
  return text;
}

// ---- CSV ----

std::string csv_cell(std::string_view raw) {
  // Blanks go first so that the quotes stand at the ends of the view; then a pipe inside the cell
  // is escaped, or it would start a new column. ` "a|b" ` becomes `a\|b`.
  std::string_view cell = text::trim(raw);
  while (!cell.empty() && cell.front() == '"') cell.remove_prefix(1);
  while (!cell.empty() && cell.back() == '"') cell.remove_suffix(1);
  std::string out(cell);
  replace_all(out, "|", "\\|");
  return out;
}

// The views point into `text`, which must outlive them. A final line feed adds no empty line:
// "a\r\nb\n" gives "a" and "b". A carriage return is dropped only in front of a line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t feed = text.find('\n', start);
    std::string_view line =
        text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return lines;
}

// The 300-line limit does not bound a single line, and an empty cell costs one comma of input but
// three characters of output. The count runs over all lines read; the 1,000,001st cell fails the
// file.
constexpr size_t kMaxCsvCells = 1'000'000;

// One table row per line of the first 300, written as it is read: memory follows the output,
// never the number of lines in the file, and the cells written are bounded.
Result<std::string> csv_text(std::string_view bytes) {
  size_t total_cells = 0;
  std::string out;
  size_t start = 0;
  for (int line_number = 0; line_number < 300 && start < bytes.size(); ++line_number) {
    size_t feed = bytes.find('\n', start);
    // Decoding line by line leaves the rest of a large file untouched. `line` owns the repaired
    // text and `rest` views it, so the carriage return has to be popped before `rest` is taken.
    std::string line = text::utf8::to_valid_lossy(bytes.substr(
        start, feed == std::string_view::npos ? std::string_view::npos : feed - start));
    if (feed != std::string_view::npos && line.ends_with('\r')) line.pop_back();
    start = feed == std::string_view::npos ? bytes.size() : feed + 1;
    std::string_view rest = line;
    size_t cells = 0;
    out += "| ";
    while (true) {
      size_t comma = rest.find(',');
      // The post-increment both skips the separator before the first cell and counts the cells for
      // the header rule. "a,b" becomes "| a | b |", and "a," keeps its empty last cell.
      if (cells++) out += " | ";
      if (++total_cells > kMaxCsvCells) {
        return fail(document_error(fmt::format(
            "the first 300 lines hold more than {} cells; save a smaller table", kMaxCsvCells)));
      }
      out += csv_cell(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    out += " |\n";
    // Markdown needs a rule under the header row, so the first line serves as the header and its
    // cell count sets the number of columns. Later rows are not padded or cut to that count.
    if (line_number == 0) {
      out += "| ---";
      for (size_t i = 1; i < cells; ++i) out += " | ---";
      out += " |\n";
    }
  }
  return tidy_text(out);
}

// ---- DOCX and PPTX ----

Result<std::string> docx_text(std::string_view bytes) {
  auto archive = ZipArchive::open(bytes);
  if (!archive) return fail(document_error("could not open the ZIP: " + archive.error().message()));
  static constexpr std::string_view kCandidates[] = {"word/document.xml"};
  auto xml = read_zip_entry(*archive, kCandidates);
  // read_zip_entry already returns a document error, so it is passed on without a second wrapping.
  if (!xml) return fail(xml.error());
  std::string out;
  bool in_text = false;
  auto walked =
      visit_xml_events(*xml, XmlText::AsWritten, [&](const XmlEvent& event) -> Result<void> {
        switch (event.kind) {
          case XmlEventKind::Start:
            // Character data counts only between the start and end of a "w:t" element; white space
            // between tags and text of other elements, such as field instructions, stays out.
            if (event.name == "w:t") in_text = true;
            if (event.name == "w:tab") out += '\t';
            break;
          case XmlEventKind::End:
            if (event.name == "w:t") in_text = false;
            if (event.name == "w:p" || event.name == "w:tr") out += '\n';
            if (event.name == "w:tc") out += " | ";
            break;
          case XmlEventKind::Text:
            if (in_text) out += xml_unescape(event.text);
            break;
          case XmlEventKind::Empty:
            break;
        }
        return {};
      });
  if (!walked) return fail(document_error("could not parse DOCX XML: " + walked.error().message()));
  return tidy_text(out);
}

constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kSlideSuffix = ".xml";

// Gives 12 for "ppt/slides/slide12.xml", and 0 for a name whose middle part is empty, not wholly
// digits or too large for 32 bits. Such slides are still converted and sort to the front.
uint32_t slide_number(std::string_view name) {
  while (name.starts_with(kSlidePrefix)) name.remove_prefix(kSlidePrefix.size());
  while (name.ends_with(kSlideSuffix)) name.remove_suffix(kSlideSuffix.size());
  if (name.starts_with('+')) name.remove_prefix(1);
  uint32_t number = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  // from_chars stops quietly at the first non-digit, so "12x" would pass as 12 without the check
  // that parsing reached the end.
  if (name.empty() || error != std::errc() || end != name.data() + name.size()) return 0;
  return number;
}

Result<std::string> pptx_text(std::string_view bytes) {
  auto archive = ZipArchive::open(bytes);
  if (!archive)
    return fail(document_error("could not open the PPTX: " + archive.error().message()));
  struct Slide {
    uint32_t number;
    std::string text;
  };
  std::vector<Slide> slides;
  for (uint64_t i = 0; i < archive->entry_count(); ++i) {
    auto name = archive->name(i);
    if (!name)
      return fail(document_error("could not read a ZIP entry name: " + name.error().message()));
    // The prefix also keeps out neighbours such as "ppt/slides/_rels/slide1.xml.rels" and the
    // layouts under "ppt/slideLayouts/".
    if (!name->starts_with(kSlidePrefix) || !name->ends_with(kSlideSuffix)) continue;
    auto xml = archive->read_text(i);
    if (!xml) return fail(document_error("could not read " + *name + ": " + xml.error().message()));
    Slide slide{slide_number(*name), {}};
    bool in_text = false;
    auto walked =
        visit_xml_events(*xml, XmlText::AsWritten, [&](const XmlEvent& event) -> Result<void> {
          if (event.kind == XmlEventKind::Start && event.name == "a:t") in_text = true;
          if (event.kind == XmlEventKind::Text && in_text) slide.text += xml_unescape(event.text);
          if (event.kind == XmlEventKind::End && event.name == "a:t") {
            slide.text += '\n';
            in_text = false;
          }
          return {};
        });
    if (!walked) return fail(document_error("could not parse XML: " + walked.error().message()));
    slides.push_back(std::move(slide));
  }
  // Archive order need not be slide order, and sorting by name would put slide10 before slide2.
  // Slides with equal numbers keep their archive order.
  std::stable_sort(slides.begin(), slides.end(),
                   [](const Slide& a, const Slide& b) { return a.number < b.number; });
  std::string out;
  for (size_t k = 0; k < slides.size(); ++k) {
    // The heading shows the position in the output, then the number from the entry name:
    // slide2.xml and slide10.xml alone give "## Slide 1 (2)" and "## Slide 2 (10)".
    out += fmt::format("## Slide {} ({})\n\n{}\n\n", k + 1, slides[k].number,
                       text::trim(slides[k].text));
  }
  return tidy_text(out);
}

}  // namespace

// Candidates are tried in the order given. One that exists but cannot be read ends the search with
// an error; later candidates are not tried in its place.
Result<std::string> read_zip_entry(ZipArchive& archive,
                                   std::span<const std::string_view> candidates) {
  for (std::string_view candidate : candidates) {
    auto index = archive.find(candidate);
    if (!index) continue;
    auto text = archive.read_text(*index);
    if (!text) {
      return fail(
          document_error(fmt::format("could not read {}: {}", candidate, text.error().message())));
    }
    return std::move(*text);
  }
  std::string names;
  for (std::string_view candidate : candidates) {
    if (!names.empty()) names += " / ";
    names += candidate;
  }
  return fail(document_error("none of these entries exist in the archive: " + names));
}

Result<std::string> epub_to_markdown(std::string_view bytes) {
  auto archive = ZipArchive::open(bytes);
  if (!archive)
    return fail(document_error("could not open the EPUB: " + archive.error().message()));
  // Names and indexes are gathered first, so that the order is settled before any content is read.
  std::vector<std::pair<std::string, uint64_t>> chapters;
  for (uint64_t i = 0; i < archive->entry_count(); ++i) {
    auto name = archive->name(i);
    if (!name)
      return fail(document_error("could not read a ZIP entry name: " + name.error().message()));
    // The lower-case copy serves only the extension test; sorting and messages use the name as
    // stored.
    std::string lower = text::ascii_lowercase(*name);
    if (!lower.ends_with(".xhtml") && !lower.ends_with(".html") && !lower.ends_with(".htm")) {
      continue;
    }
    chapters.emplace_back(std::move(*name), i);
  }
  std::stable_sort(chapters.begin(), chapters.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // One chapter in memory at a time.
  std::string out;
  for (const auto& [name, index] : chapters) {
    auto content = archive->read_text(index);
    // An entry that cannot be read is left out and the others still convert, whereas a chapter
    // refused by html_to_markdown fails the whole book.
    if (!content) continue;
    auto text = html_to_markdown(*content);
    if (!text)
      return fail(document_error("could not read " + name + ": " + text.error().message()));
    out += *text + "\n\n";
  }
  return tidy_text(out);
}

Result<std::string> extract_markdown(const std::filesystem::path& path, std::string_view extension,
                                     std::string_view bytes) {
  // Matching is exact, so "PDF" would end at the unsupported-format error. A new format needs a
  // branch here as well as acceptance by is_convertible_ext.
  if (extension == "pdf") return pdf_text(path);
  if (extension == "csv") return csv_text(bytes);
  if (extension == "htm" || extension == "html") return html_to_markdown(bytes);
  if (extension == "docx") return docx_text(bytes);
  if (extension == "pptx") return pptx_text(bytes);
  if (extension == "xlsx") return xlsx_to_markdown(bytes);
  if (extension == "epub") return epub_to_markdown(bytes);
  return fail(document_error("unsupported format: " + std::string(extension)));
}

std::string xml_unescape(std::string_view text) {
  std::string out(text);
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  // Decoding this one earlier would decode twice: "&amp;lt;" must end as "&lt;", not as "<".
  replace_all(out, "&amp;", "&");
  return out;
}

std::string tidy_text(std::string_view input) {
  std::string out;
  bool previous_blank = false;
  for (std::string_view line : split_lines(input)) {
    if (text::is_blank(line)) {
      if (!previous_blank) out += '\n';
      previous_blank = true;
      continue;
    }
    previous_blank = false;
    // Trailing white space goes, leading indentation stays.
    std::string_view trimmed = text::trim(line);
    // `trimmed` is a view into `line`, so the pointer difference is the indentation's length. For
    // "  ab  " it is 2, plus 2 characters, so the first 4 are kept: "  ab".
    size_t end = static_cast<size_t>(trimmed.data() - line.data()) + trimmed.size();
    out.append(line.substr(0, end));
    out += '\n';
  }
  // The last trim removes blank lines at both ends and the final line feed, and also the first
  // line's indentation: "  a\n  b" becomes "a\n  b".
  return std::string(text::trim(out));
}

}  // namespace quillmere::convert
