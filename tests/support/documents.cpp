/*
 * Builds office documents and PDFs and returns their bytes. The DOCX and XLSX builders assemble
 * XML parts and hand them to `make_zip`, which writes a temporary archive and reads it back; the
 * PDF builder lays out its objects and cross-reference table itself. Text for the XML builders
 * goes in unescaped, so callers must pass valid XML content.
 */
#include "support/documents.hpp"

#include <zip.h>

#include <stdexcept>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace quillmere::testing {

std::string make_zip(const ZipEntries& entries) {
  TempDir dir;
  auto path = dir / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it when the archive is closed,
    // so `entries` must live unchanged until `zip_close`.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      // The archive takes over the source only when the add succeeds; after a failure it is still
      // ours to free.
      zip_source_free(source);
      throw std::runtime_error("zip_file_add failed: " + std::string(zip_strerror(archive)));
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
}

std::string make_docx(std::string_view body_xml) {
  std::string document = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body>{}</w:body></w:document>",
      body_xml);
  return make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document}});
}

std::string docx_paragraphs(const std::vector<std::string>& texts) {
  std::string body;
  for (const auto& text : texts) body += "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  return make_docx(body);
}

std::string make_xlsx(const std::vector<XlsxSheet>& sheets,
                      const std::vector<std::string>& shared) {
  std::string workbook =
      "<?xml version=\"1.0\"?><workbook "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels = "<?xml version=\"1.0\"?><Relationships>";
  ZipEntries entries{{"[Content_Types].xml", "<Types/>"}};
  // With two sheets, the first gets rId1 and sheet2.xml, the second rId2 and sheet1.xml.
  for (size_t i = 0; i < sheets.size(); ++i) {
    // Sheet files are numbered backwards so that only the relationships give the order.
    size_t file_number = sheets.size() - i;
    workbook += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", sheets[i].name,
                            i + 1, i + 1);
    rels += fmt::format(
        "<Relationship Id=\"rId{}\" Type=\"worksheet\" Target=\"worksheets/sheet{}.xml\"/>", i + 1,
        file_number);
    entries.emplace_back(
        fmt::format("xl/worksheets/sheet{}.xml", file_number),
        "<?xml version=\"1.0\"?><worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
            sheets[i].rows_xml + "</sheetData></worksheet>");
  }
  workbook += "</sheets></workbook>";
  rels += "</Relationships>";
  entries.emplace_back("xl/workbook.xml", workbook);
  entries.emplace_back("xl/_rels/workbook.xml.rels", rels);
  if (!shared.empty()) {
    std::string strings = "<?xml version=\"1.0\"?><sst>";
    // Cells refer to shared strings by zero-based position, so the order of `shared` is the
    // numbering that `rows_xml` must use.
    for (const auto& text : shared)
      strings += "<si><t xml:space=\"preserve\">" + text + "</t></si>";
    entries.emplace_back("xl/sharedStrings.xml", strings + "</sst>");
  }
  return make_zip(entries);
}

std::string make_pdf(const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Objects 1 to 3 are the catalog, the page tree and the font. Page i is object 4 + 2i and its
  // content 5 + 2i, so two pages take 4, 5 and 6, 7. The push order below has to match these
  // numbers.
  for (size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
        ">> >> /Contents {} 0 R >>",
        5 + 2 * i));
    std::string content;
    if (pages[i].empty()) {
      content = "0 0 1 rg 100 100 200 200 re f";
    } else {
      content = "BT /F1 11 Tf 14 TL 72 740 Td";
      for (const auto& line : pages[i]) {
        std::string escaped;
        for (char c : line) {
          // Parentheses delimit a PDF string and a backslash escapes, so `f(x)` must become
          // `f\(x\)`.
          if (c == '(' || c == ')' || c == '\\') escaped += '\\';
          escaped += c;
        }
        content += " (" + escaped + ") Tj T*";
      }
      content += " ET";
    }
    // The + 1 counts the line feed between the content and `endstream`.
    objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size() + 1, content));
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended; object 1 starts at byte 9, right after
    // the header line.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each entry must be exactly 20 bytes, so the space before the line feed is needed.
  for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, xref);
  return pdf;
}

}  // namespace quillmere::testing
