// Text extraction per format, on documents made by the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "convert/extract.hpp"
#include "support/documents.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::convert {
namespace {

using quillmere::testing::make_docx;
using quillmere::testing::make_pdf;
using quillmere::testing::make_xlsx;
using quillmere::testing::make_zip;
using quillmere::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Extracts `bytes` written to a file named `name` (the PDF and XLSX readers read the file).
Result<std::string> extract(std::string_view name, const std::string& bytes) {
  // The directory goes away when this function returns, so extraction has to finish inside it. The
  // result carries its own text and keeps no need of the file.
  TempDir dir;
  auto path = dir / name;
  quillmere::testing::write_file(path, bytes);
  // extension() keeps the dot, so substr(1) turns ".pdf" into "pdf" and ".htm" into "htm". A name
  // without an extension would make substr(1) throw std::out_of_range, so each test name has one.
  std::string extension(std::filesystem::path(name).extension().string().substr(1));
  return extract_markdown(path, extension, bytes);
}

// Besides handing back the message, this checks the kind and the reason, so each failure passed
// through it must also be reported as the document's own fault.
std::string error_of(const Result<std::string>& result) {
  EXPECT_FALSE(result.has_value());
  // The expectation above records a failure but does not stop the function. A successful result
  // has to leave here, before error() is touched.
  if (result) return "(no error)";
  EXPECT_EQ(result.error().kind(), ErrorKind::Config);
  EXPECT_EQ(result.error().reason(), ErrorReason::UnusableDocument) << result.error().message();
  return result.error().message();
}

// One row of the format table. The extension in `file` selects the extractor, and `name` only
// labels a failed expectation.
struct Case {
  std::string name;
  std::string file;
  std::string bytes;
  std::string expected;
};

TEST(Extract, TextOfEachFormat) {
  std::string csv_500;
  for (int i = 0; i < 500; ++i) csv_500 += fmt::format("{},x\n", i);
  std::string csv_300_expected = "| 0 | x |\n| --- | --- |";
  for (int i = 1; i < 300; ++i) csv_300_expected += fmt::format("\n| {} | x |", i);

  // The less obvious expectations: quotes do not protect a comma, so "a,b",c gives three cells
  // under a two-column header. In the GBK bytes, C4 is replaced alone, E3 BA together as one
  // cut-off sequence and C3 alone, which makes three replacement characters. A slide heading shows
  // the position first and the file's number in brackets, so slide10.xml is "Slide 3 (10)", and
  // slideX.xml counts as 0. EPUB chapters compare byte by byte: "Text" sorts before "ch10", and
  // "ch10" before "ch2".
  const Case cases[] = {
      {"csv quotes and pipes", "a.csv", "name,note\n\"a,b\",c\n x|y , \"q\" \r\n\n",
       "| name | note |\n| --- | --- |\n| a | b | c |\n| x\\|y | q |\n|  |"},
      {"csv empty", "e.csv", "", ""},
      {"csv byte-order mark stays", "b.csv", "\xEF\xBB\xBFh\n1\n",
       "| \xEF\xBB\xBFh |\n| --- |\n| 1 |"},
      {"csv cut at 300 lines", "long.csv", csv_500, csv_300_expected},
      {"html emphasis and headings", "p.html",
       "<html><head><title>T</title><style>p{}</style></head><body><h2>Plan</h2><p>Do "
       "<em>this</em>, <strong>that</strong> and <code>x()</code>.</p><ul><li>one</li><li>two"
       "</li></ul></body></html>",
       "## Plan\n\nDo *this*, **that** and `x()`.\n\n* one\n* two"},
      {"html not UTF-8", "gbk.htm", "<p>\xC4\xE3\xBA\xC3</p>",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"docx runs, entities, tables", "d.docx",
       make_docx("<w:p><w:r><w:t>One </w:t></w:r><w:r><w:t>para</w:t></w:r><w:r><w:t>graph</w:t>"
                 "</w:r></w:p><w:p><w:r><w:t>Tom &amp; Jerry &amp;lt;</w:t></w:r><w:r><w:tab/>"
                 "</w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc><w:tc>"
                 "<w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"),
       "One paragraph\nTom & Jerry &lt;\nA\n | B\n |"},
      {"pptx slides sorted by number", "s.pptx",
       make_zip({{"ppt/slides/slide2.xml", "<p:sld><a:t>second</a:t></p:sld>"},
                 {"ppt/slides/slide10.xml", "<p:sld><a:t>ten</a:t><a:t>th</a:t></p:sld>"},
                 {"ppt/slides/_rels/slide1.xml.rels", "<not-xml"},
                 {"ppt/slides/slide1.xml", "<p:sld><a:t>first &amp; best</a:t></p:sld>"}}),
       "## Slide 1 (1)\n\nfirst & best\n\n## Slide 2 (2)\n\nsecond\n\n## Slide 3 (10)\n\nten\nth"},
      {"pptx slide without a number first", "x.pptx",
       make_zip({{"ppt/slides/slide3.xml", "<a:t>three</a:t>"}, {"ppt/slides/slideX.xml", "<r/>"}}),
       "## Slide 1 (0)\n\n## Slide 2 (3)\n\nthree"},
      {"pptx without slides", "n.pptx", make_zip({{"ppt/presentation.xml", "<p/>"}}), ""},
      {"epub chapters in byte order", "b.epub",
       make_zip({{"mimetype", "application/epub+zip"},
                 {"OEBPS/ch2.xhtml", "<html><body><p>Chapter two</p></body></html>"},
                 {"OEBPS/ch10.xhtml", "<html><body><p>Chapter ten</p></body></html>"},
                 {"OEBPS/Text/Cover.XHTML", "<p>Cover</p>"},
                 {"OEBPS/style.css", "p {}"}}),
       "Cover\n\nChapter ten\n\nChapter two"},
      {"epub without chapters", "e.epub", make_zip({{"mimetype", "application/epub+zip"}}), ""},
      {"pdf text layer", "p.pdf", make_pdf({{"Quarterly report (draft)"}, {"Second page"}}),
       "Quarterly report (draft)\nSecond page\n"},
  };
  for (const Case& c : cases) {
    auto text = extract(c.file, c.bytes);
    // The assertion ends the whole test at the first failed extraction, because reading *text from
    // an error would be undefined behaviour.
    ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error().to_string();
    if (c.file.ends_with(".pdf")) {
      // Poppler's own spacing: compare the words.
      EXPECT_THAT(*text, HasSubstr("Quarterly report (draft)")) << c.name;
      EXPECT_THAT(*text, HasSubstr("Second page")) << c.name;
    } else {
      EXPECT_EQ(*text, c.expected) << c.name;
    }
  }
}

TEST(Extract, PdfWithoutTextLayerGivesBlankText) {
  auto text = extract("scan.pdf", make_pdf({{}}));
  // A page without text is not an error at this level: extraction succeeds with blank text. It is
  // convert_file that turns such a document down with "no text extracted".
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_EQ(tidy_text(*text), "");
}

TEST(Extract, Failures) {
  // The first four bytes are the signature of a ZIP entry, but no archive directory follows. The
  // data looks like a ZIP at the start and still cannot be opened.
  std::string broken_zip = "PK\x03\x04 this is not an archive";
  // The second string is only the start of the message, since the rest may come from a library.
  // The two broken document.xml entries fail at different stages: crossed end tags are an XML
  // parse error, while the byte FF, which never occurs in UTF-8, is already refused when the entry
  // is read.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"notes.rtf", "{\\rtf1}"}, "unsupported format: rtf"},
      {{"x.pdf", "%PDF-1.4 garbage"}, "PDF text-layer extraction failed: "},
      {{"x.docx", broken_zip}, "could not open the ZIP: "},
      {{"x.docx", make_zip({{"word/other.xml", "<a/>"}})},
       "none of these entries exist in the archive: word/document.xml"},
      {{"x.docx", make_zip({{"word/document.xml", "<w:p><w:t>a</w:p></w:t>"}})},
       "could not parse DOCX XML: "},
      {{"x.docx", make_zip({{"word/document.xml", "<w:t>\xff</w:t>"}})},
       "could not read word/document.xml: "},
      {{"x.pptx", broken_zip}, "could not open the PPTX: "},
      {{"x.pptx", make_zip({{"ppt/slides/slide1.xml", "<a:t>x</b>"}})}, "could not parse XML: "},
      {{"x.xlsx", broken_zip}, "could not open the XLSX: "},
      {{"x.epub", broken_zip}, "could not open the EPUB: "},
  };
  for (const auto& [file, prefix] : cases) {
    EXPECT_THAT(error_of(extract(file.first, file.second)), StartsWith(prefix)) << file.first;
  }
}

TEST(Extract, XlsxCellTypesAndRowLimit) {
  // A1 is a shared string, and index 0 points at "two\nlines", whose line break must become a
  // space. C1 shows 1.0 printed as 1, and C2 stays the plain number 45292 although it carries a
  // style. Row 3 is absent but still gives a blank line in the table, and B4 without A4 gets an
  // empty first cell. Rows are not padded on the right: row 4 stops at column C although row 1
  // reaches E.
  std::string cells =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>42</v></c>"
      "<c r=\"C1\"><v>1.0</v></c><c r=\"D1\"><v>-2.5</v></c><c r=\"E1\" t=\"b\"><v>1</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"e\"><v>#DIV/0!</v></c><c r=\"B2\" t=\"e\"><v>#N/A</v></c>"
      "<c r=\"C2\" s=\"1\"><v>45292</v></c><c r=\"D2\" t=\"d\"><v>2024-01-01T00:00:00</v></c>"
      "<c r=\"E2\" t=\"inlineStr\"><is><t>in|line</t></is></c></row>"
      "<row r=\"4\"><c r=\"B4\" t=\"str\"><v>formula &amp; text</v><f>A1</f></c>"
      "<c r=\"C4\" t=\"b\"><v>0</v></c></row>";
  std::string long_rows;
  // 301 rows is one past the limit, the smallest sheet that must lose a row and gain the
  // truncation note.
  for (int r = 1; r <= 301; ++r)
    long_rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\"><v>{0}</v></c></row>", r);
  std::string exact_rows;
  // Exactly 300 rows is the other side of the limit: all of them are kept and no note may appear.
  for (int r = 1; r <= 300; ++r)
    exact_rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\"><v>{0}</v></c></row>", r);
  // "Exact" has to stay the last sheet. The check on the end of the text relies on it to show that
  // nothing follows row 300.
  std::string xlsx =
      make_xlsx({{"Types", cells}, {"Empty", ""}, {"Long", long_rows}, {"Exact", exact_rows}},
                {"two\nlines"});
  auto text = extract("book.xlsx", xlsx);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  std::string expected_long = "## Long\n";
  for (int r = 1; r <= 300; ++r) expected_long += fmt::format("\n| {} |", r);
  // Including the next sheet's heading pins the note directly after row 300, so a leaked row 301
  // would break the match.
  expected_long += "\n\n(truncated after 300 rows)\n\n## Exact";
  EXPECT_THAT(*text,
              StartsWith("## Types\n\n"
                         "| two lines | 42 | 1 | -2.5 | true |\n"
                         "| #ERR Div0 | #ERR NA | 45292 | 2024-01-01T00:00:00 | in\\|line |\n"
                         "|  |\n"
                         "|  | formula & text | false |\n\n"
                         "## Empty\n\n## Long\n"));
  EXPECT_THAT(*text, HasSubstr(expected_long));
  EXPECT_THAT(*text, ::testing::EndsWith("| 299 |\n| 300 |"));

  // A sheet whose entry is missing fails the whole workbook.
  std::string missing = make_zip({{"xl/workbook.xml",
                                   "<workbook><sheets><sheet name=\"Gone\" r:id=\"rId1\"/></sheets>"
                                   "</workbook>"}});
  // The message names the sheet as the workbook lists it, "Gone", and not the path of the entry
  // that could not be found.
  EXPECT_THAT(error_of(extract("m.xlsx", missing)), StartsWith("could not read sheet Gone: "));
}

// Only the first 300 used rows are kept however the rows are ordered; the range's left edge
// still counts the rows past them.
TEST(Extract, XlsxKeepsTheFirstRowsInAnyOrder) {
  // Row 400 comes first in the file and holds the only cell in column A. It is the 301st used row
  // by number, so it must be dropped even though a reader meets it before the others.
  std::string rows = "<row r=\"400\"><c r=\"A400\"><v>400</v></c></row>";
  // Rows 300 down to 1 are written backwards with their values in column B. Taking the first 300
  // rows as they arrive would keep 400 and lose 1.
  for (int r = 300; r >= 1; --r) {
    rows += fmt::format("<row r=\"{0}\"><c r=\"B{0}\"><v>{0}</v></c></row>", r);
  }
  auto text = extract("order.xlsx", make_xlsx({{"Late", rows}}));
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  std::string expected = "## Late\n";
  // The empty first cell comes from A400: the dropped row still moves the left edge of the range
  // to column A.
  for (int r = 1; r <= 300; ++r) expected += fmt::format("\n|  | {} |", r);
  expected += "\n\n(truncated after 300 rows)";
  EXPECT_EQ(*text, expected);
}

TEST(Extract, ZipBombsFailTheirDocument) {
  // An entry that unpacks past the per-entry cap; the header states its real size.
  std::string zeros((128u << 20) + 1, '\0');
  // The entry is 134,217,729 zero bytes, one more than 128 MiB.
  std::string bomb = make_zip({{"word/document.xml", zeros}});
  // clear() alone keeps the capacity, so shrink_to_fit() asks for the 128 MiB back before the
  // extraction allocates its own buffers.
  zeros.clear();
  zeros.shrink_to_fit();
  // The packed file is under 1 MiB, so its size on disk gives no hint of what it unpacks to.
  EXPECT_LT(bomb.size(), 1u << 20);
  EXPECT_THAT(
      error_of(extract("bomb.docx", bomb)),
      ::testing::AllOf(StartsWith("could not read word/document.xml: "), HasSubstr("ZIP bomb")));

  // Too many entries.
  quillmere::testing::ZipEntries many;
  // The entries are empty, so their number is the only thing that can be refused here.
  for (int i = 0; i < 20'001; ++i) many.emplace_back(fmt::format("e{}", i), "");
  EXPECT_THAT(
      error_of(extract("many.epub", make_zip(many))),
      ::testing::AllOf(StartsWith("could not open the EPUB: "), HasSubstr("20001 entries")));

  // Many entries that pass one by one but together exceed the document cap: the chapters
  // read after the cap are skipped, and nothing is read past it.
  ZipLimits tight{100, 1000, 2500};
  // Three entries are well under 100, and 900 bytes is under 1000. The first two reads add up to
  // 1800 of the 2500 allowed; the third would make 2700 and is refused.
  auto archive = ZipArchive::open(make_zip({{"a", std::string(900, 'a')},
                                            {"b", std::string(900, 'b')},
                                            {"c", std::string(900, 'c')}}),
                                  tight);
  // Opening succeeds because the total is charged as entries are read, so the archive keeps count
  // from one read() to the next.
  ASSERT_TRUE(archive.has_value());
  EXPECT_TRUE(archive->read(0).has_value());
  EXPECT_TRUE(archive->read(1).has_value());
  EXPECT_FALSE(archive->read(2).has_value());
}

TEST(Extract, TidyTextAndXmlUnescape) {
  // The two blank lines in the middle shrink to one, line ends lose their spaces and "\r", and
  // blank lines at both ends go. The tab before "b" survives, since only the start of the whole
  // text loses its indentation.
  EXPECT_EQ(tidy_text("  \n a  \r\n\n \n\tb\t\n\n"), "a\n\n\tb");
  EXPECT_EQ(tidy_text(" \n \n"), "");
  // Entities are replaced in a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to
  // "<". Numeric references such as "&#233;" are left as they are.
  EXPECT_EQ(xml_unescape("&lt;a&gt; &quot;q&quot; &apos;s&apos; &amp;amp; &amp;lt; &#233;"),
            "<a> \"q\" 's' &amp; &lt; &#233;");
}

}  // namespace
}  // namespace quillmere::convert
