// Documents made on the spot for the converter tests: ZIP containers (DOCX, PPTX, XLSX,
// EPUB) written with libzip, and minimal PDFs with a text layer written by hand.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::testing {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive holding the entries in the given order, deflated.
std::string make_zip(const ZipEntries& entries);

// A word-processing document whose body holds `body_xml` (paragraphs, tables).
std::string make_docx(std::string_view body_xml);
// One paragraph per text, each text one run.
std::string docx_paragraphs(const std::vector<std::string>& texts);

// A workbook of sheets, each given as its `sheetData` inner XML; `shared` are the shared
// strings.
struct XlsxSheet {
  std::string name;
  std::string rows_xml;
};
std::string make_xlsx(const std::vector<XlsxSheet>& sheets,
                      const std::vector<std::string>& shared = {});

// A PDF with one page per entry, each line of a page drawn as text; an empty page list entry
// draws a rectangle only (no text layer).
std::string make_pdf(const std::vector<std::vector<std::string>>& pages);

}  // namespace quillmere::testing
