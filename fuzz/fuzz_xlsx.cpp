// Feeds arbitrary sheet XML to the XLSX reader inside a fixed one-sheet workbook; bytes after
// the first NUL are the shared strings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/extract.hpp"
#include "stored_zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view sheet = input.substr(0, nul);
  std::string_view shared = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  static constexpr std::string_view kWorkbook =
      "<workbook><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  static constexpr std::string_view kRelations =
      "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
      "</Relationships>";
  std::string zip = quillmere::fuzzing::stored_zip({{"xl/workbook.xml", kWorkbook},
                                                    {"xl/_rels/workbook.xml.rels", kRelations},
                                                    {"xl/worksheets/sheet1.xml", sheet},
                                                    {"xl/sharedStrings.xml", shared}});
  auto text = quillmere::convert::xlsx_to_markdown(zip);
  // Cell texts hold no line break: at most 300 rows, the heading and the truncation note.
  if (text && std::count(text->begin(), text->end(), '\n') > 306) __builtin_trap();
  return 0;
}
