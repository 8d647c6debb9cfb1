// Writes the seed inputs of the document fuzz targets into <folder>/<target>/: small
// documents of each kind, made with the same helpers as the converter tests.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/documents.hpp"

namespace {

namespace fs = std::filesystem;
using quillmere::testing::make_docx;
using quillmere::testing::make_xlsx;
using quillmere::testing::make_zip;

using Seeds = std::vector<std::pair<std::string, std::string>>;

// The fragment holds a paragraph split over two runs, an escaped ampersand, a tab and a one-row
// table. It has no document or body element: the office_xml seed wraps it itself, while the zip
// seed passes it bare to make_docx.
const char kDocxBody[] =
    "<w:p><w:r><w:t>One </w:t></w:r><w:r><w:t>para</w:t></w:r></w:p><w:p><w:r><w:t>Tom &amp; "
    "Jerry</w:t></w:r><w:r><w:tab/></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r>"
    "</w:p></w:tc><w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
// Cell A1 holds index 0 into the shared strings, not a text. Row 2 and the cells A3 and C3 are
// left out, and the last row and its cells carry no references, so positions there have to come
// from order.
const char kSheet[] =
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>42</v></c><c r=\"C1\" t=\"b\">"
    "<v>1</v></c></row><row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>in|line</t></is></c>"
    "<c r=\"D3\" t=\"e\"><v>#N/A</v></c><c r=\"E3\" t=\"d\"><v>2024-01-01</v></c></row>"
    "<row><c><v>-2.5</v></c><c t=\"str\"><v>f &amp; t</v></c></row>";
// Index 0, the one kSheet uses, contains a line break; index 1 has a rich run beside a phonetic
// one, and index 2 is empty.
const char kShared[] =
    "<sst><si><t>two\nlines</t></si><si><r><t>rich</t></r><rPh><t>ph</t></rPh></si><si/></sst>";
const char kHtml[] =
    "<html><head><title>T</title><style>p{}</style></head><body><h2>Plan</h2><p>Do <em>this</em>, "
    "<strong>that</strong> and <code>x()</code>.<br>next</p><ul><li>one<ol><li>two</li></ol></li>"
    "</ul><blockquote>q<blockquote>qq</blockquote></blockquote><pre>  raw\n text</pre><table><tr>"
    "<th>h</th><td>c</td></tr></table><img alt=\"pic\"><hr><dl><dt>t</dt><dd>d</dd></dl></body>"
    "</html>";

// Pairs each file name with its bytes. The target names have to match the list in main; an unknown
// one yields no seeds.
Seeds seeds_of(const std::string& target) {
  if (target == "html") {
    // In the last seed C4 is followed by E3, which is not a continuation byte, so the text is
    // invalid UTF-8.
    return {{"page", kHtml},
            {"unclosed", "<p>x<span><span><b>y<i>z"},
            {"nested", "<div><span><span><span>deep</span></span></span></div>"},
            {"not_utf8", "<p>\xC4\xE3\xBA\xC3</p>"}};
  }
  if (target == "office_xml") {
    // The first byte picks the format, here 0 for docx. The explicit length 1 keeps that NUL,
    // which would otherwise end the literal and leave an empty string.
    std::string docx =
        std::string("\x00", 1) + "<w:document><w:body>" + kDocxBody + "</w:body></w:document>";
    return {{"docx", docx},
            {"pptx", "\x01<p:sld><a:t>first &amp; best</a:t><a:t>x</a:t></p:sld>"},
            {"epub", std::string("\x02") + kHtml}};
  }
  if (target == "xlsx") {
    std::string sheet = std::string("<worksheet><sheetData>") + kSheet + "</sheetData></worksheet>";
    // The NUL separates the sheet from the shared strings. Without it the second seed has no
    // strings, though A1 still refers to index 0.
    return {{"cells", sheet + std::string(1, '\0') + kShared}, {"no_shared", sheet}};
  }
  if (target == "csv") {
    // The ragged seed has three header fields, then rows of one and four.
    return {{"quotes", "name,note\n\"a,b\",c\n x|y , \"q\" \r\n\n"},
            {"bom", "\xEF\xBB\xBFh\n1\n"},
            {"ragged", "a,b,c\n1\n2,3,4,5\n"}};
  }
  if (target == "zip") {
    return {{"docx", make_docx(kDocxBody)},
            {"xlsx", make_xlsx({{"S", kSheet}, {"Empty", ""}}, {"two\nlines"})},
            {"epub", make_zip({{"mimetype", "application/epub+zip"},
                               {"OEBPS/ch1.xhtml", kHtml},
                               {"OEBPS/style.css", "p {}"}})}};
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  for (const char* target : {"html", "office_xml", "xlsx", "csv", "zip"}) {
    fs::path folder = fs::path(argv[1]) / target;
    // Opening a file does not create its folder, so this comes first; an existing folder is
    // accepted.
    fs::create_directories(folder);
    for (const auto& [name, bytes] : seeds_of(target)) {
      // Binary mode keeps line endings such as the CSV seed's "\r\n" unchanged, and a second run
      // replaces the earlier files.
      std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
    }
  }
  std::printf("seeds written to %s\n", argv[1]);
  return 0;
}
