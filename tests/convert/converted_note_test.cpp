// Converting one document into a note: the note's layout, duplicates, archiving, names that
// are taken, and source names that try to break the front matter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "convert/converted_note.hpp"
#include "ingestion/frontmatter/frontmatter.hpp"
#include "support/documents.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::convert {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ConvertedNote : public ::testing::Test {
 protected:
  fs::path vault() const { return dir_ / "vault"; }
  fs::path drop(const std::string& name, std::string_view bytes) const {
    fs::path path = vault() / ".inbox" / name;
    write_file(path, bytes);
    return path;
  }
  fs::path tables() const { return vault() / fs::u8path("资料/表格"); }
  std::vector<fs::path> archived() const {
    std::vector<fs::path> files;
    if (!fs::exists(vault() / ".inbox-archive")) return files;
    for (const auto& entry : fs::recursive_directory_iterator(vault() / ".inbox-archive")) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  TempDir dir_;
};

TEST_F(ConvertedNote, WritesTheNoteAndArchivesTheSource) {
  std::string csv = "city,people\nOslo,700000";
  csv += std::string(1024 - csv.size(), ' ') + "\n";
  fs::path source = drop("cities.csv", csv);
  auto note = convert_file(vault(), source, "csv");
  ASSERT_TRUE(note.has_value()) << note.error().to_string();
  ASSERT_TRUE(note->has_value());
  // The first usable line is the table's header row, which is skipped; the title is the stem.
  EXPECT_EQ(**note, tables() / "cities.md");
  std::string text = read_file(**note);
  std::regex layout(
      "---\nknowledge_stage: raw\nimportance: 3\ntags: \\[表格\\]\nexpire_at:\n"
      "source_file: \"cities.csv\"\ncontent_hash: [0-9a-f]{16}\n"
      "converted_at: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n---\n\n# cities\n\n"
      "> Source: cities.csv \\(表格, 2 KB\\) - converted \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\n\n"
      "\\| city \\| people \\|\n\\| --- \\| --- \\|\n\\| Oslo \\| 700000 \\|\n");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
  auto front = ingestion::frontmatter::parse(text);
  EXPECT_EQ(front.tags, std::vector<std::string>{"表格"});
  EXPECT_EQ(front.importance, 3);
  EXPECT_TRUE(front.warnings.empty());
  EXPECT_FALSE(fs::exists(source));
  ASSERT_EQ(archived().size(), 1u);
  EXPECT_EQ(archived()[0].filename(), "cities.csv");

  // The same document again: recognised, archived under the next free name, no note.
  fs::path again = drop("cities.csv", csv);
  auto duplicate = convert_file(vault(), again, "csv");
  ASSERT_TRUE(duplicate.has_value());
  EXPECT_FALSE(duplicate->has_value());
  EXPECT_FALSE(fs::exists(again));
  ASSERT_EQ(archived().size(), 2u);
  EXPECT_EQ(archived()[0].filename(), "cities-2.csv");
  EXPECT_EQ(archived()[0].parent_path(), archived()[1].parent_path());

  // Same name, other content: a second note.
  fs::path changed = drop("cities.csv", "city,people\nBergen,290000\n");
  auto second = convert_file(vault(), changed, "csv");
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ(**second, tables() / "cities-2.md");
}

TEST_F(ConvertedNote, RefusesDocumentsWithoutText) {
  fs::path source = drop("scan.pdf", quillmere::testing::make_pdf({{}}));
  auto note = convert_file(vault(), source, "pdf");
  ASSERT_FALSE(note.has_value());
  EXPECT_EQ(note.error().to_string(),
            "Config error: no text extracted (possibly a scanned PDF; OCR it first)");
  EXPECT_EQ(note.error().reason(), ErrorReason::UnusableDocument);
  EXPECT_TRUE(fs::exists(source));
  EXPECT_FALSE(fs::exists(vault() / fs::u8path("资料")));
}

// A source that cannot be read is the document's own fault; one that is gone is not, and
// neither is a failure to write the note or the archive (checked below).
TEST_F(ConvertedNote, OnlyAnUnreadableSourceIsTheDocumentsFault) {
  fs::path folder = vault() / ".inbox" / "folder.csv";
  fs::create_directories(folder);
  auto unreadable = convert_file(vault(), folder, "csv");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Io);
  EXPECT_EQ(unreadable.error().path(), folder);
  EXPECT_EQ(unreadable.error().reason(), ErrorReason::UnusableDocument);

  auto gone = convert_file(vault(), vault() / ".inbox" / "gone.csv", "csv");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), ErrorKind::Io);
  EXPECT_EQ(gone.error().reason(), ErrorReason::Unspecified);
}

// A source name is outside input: whatever it holds, the front matter keeps its keys and the
// name stays on its lines.
TEST_F(ConvertedNote, SourceNamesCannotBreakTheFrontMatter) {
  const std::string name = "evil\"\\: #x\n---\nknowledge_stage: stable\nimportance: 5\n.csv";
  fs::path source = drop(name, "a\nb\n");
  auto note = convert_file(vault(), source, "csv");
  ASSERT_TRUE(note.has_value() && note->has_value()) << note.error().to_string();
  std::string text = read_file(**note);
  auto front = ingestion::frontmatter::parse(text);
  EXPECT_EQ(front.knowledge_stage, domain::KnowledgeStage::Raw);
  EXPECT_EQ(front.importance, 3);
  EXPECT_TRUE(front.warnings.empty()) << front.warnings.front();
  EXPECT_THAT(text, HasSubstr("source_file: \"evil\\\"\\\\: #x\\n---\\nknowledge_stage: "
                              "stable\\nimportance: 5\\n.csv\"\n"));
  EXPECT_THAT(front.body, HasSubstr("> Source: evil\"\\: #x ---"));
  EXPECT_EQ(yaml_quote("tab\there\x01"), "\"tab\\there\\x01\"");
}

TEST_F(ConvertedNote, NeverOverwritesWhatExists) {
  fs::path pages = vault() / fs::u8path("资料/网页");
  fs::create_directories(pages);
  // A dangling link at the note's name would, if followed, write outside the vault.
  fs::path outside = dir_ / "outside.md";
  fs::create_symlink(outside, pages / "Report.md");
  fs::path source = drop("r.html", "<p>Report</p><p>one</p>");
  auto note = convert_file(vault(), source, "html");
  ASSERT_TRUE(note.has_value() && note->has_value()) << note.error().to_string();
  EXPECT_EQ(**note, pages / "Report-2.md");
  EXPECT_FALSE(fs::exists(outside));
  ASSERT_EQ(archived().size(), 1u);
  EXPECT_EQ(archived()[0].filename(), "r.html");

  // An archived name held by a dangling link is taken too: the link stays as it was.
  fs::path month = archived()[0].parent_path();
  fs::create_symlink(dir_ / "gone.html", month / "s.html");
  fs::path second = drop("s.html", "<p>Second</p>");
  ASSERT_TRUE(convert_file(vault(), second, "html").has_value());
  EXPECT_TRUE(fs::is_symlink(month / "s.html"));
  EXPECT_EQ(read_file(month / "s-2.html"), "<p>Second</p>");

  // Every free name taken: the conversion fails and nothing is touched.
  for (int n = 3; n <= 999; ++n) write_file(pages / fmt::format("Report-{}.md", n), "keep");
  fs::path next = drop("other.html", "<p>Report</p><p>two</p>");
  auto refused = convert_file(vault(), next, "html");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
  EXPECT_EQ(refused.error().reason(), ErrorReason::Unspecified);
  EXPECT_EQ(refused.error().message(), "too many files with the same name");
  EXPECT_EQ(refused.error().path(), pages / "Report-999.md");
  EXPECT_EQ(read_file(pages / "Report-999.md"), "keep");
  EXPECT_EQ(archived().size(), 2u);
  EXPECT_TRUE(fs::exists(next));
}

// File names count bytes: an 80-emoji title (320 bytes) and a 255-byte source name dropped
// twice both get names the file system takes, cut at a character boundary.
TEST_F(ConvertedNote, LongNamesInFourByteCharactersAreCutToFit) {
  std::string emoji;
  for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x98\x80";
  fs::path source = drop("e.html", "<p>" + emoji + "</p><p>body</p>");
  auto first = convert_file(vault(), source, "html");
  ASSERT_TRUE(first.has_value() && first->has_value()) << first.error().to_string();
  std::string name = (*first)->filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name, emoji.substr(0, 252) + ".md");

  fs::path again = drop("f.html", "<p>" + emoji + "</p><p>other</p>");
  auto second = convert_file(vault(), again, "html");
  ASSERT_TRUE(second.has_value() && second->has_value()) << second.error().to_string();
  EXPECT_EQ((*second)->filename().string(), emoji.substr(0, 248) + "-2.md");

  // 63 four-byte characters, "é" and ".pdf": 258 bytes would not fit, 255 do.
  std::string long_stem = emoji.substr(0, 248) +
                          "\xC3\xA9"
                          "a";
  std::string long_name = long_stem + ".pdf";
  ASSERT_EQ(long_name.size(), 255u);
  std::string pdf = quillmere::testing::make_pdf({{"Page"}});
  for (int round = 0; round < 2; ++round) {
    fs::path dropped = drop(long_name, pdf);
    auto converted = convert_file(vault(), dropped, "pdf");
    ASSERT_TRUE(converted.has_value()) << round << ": " << converted.error().to_string();
    EXPECT_FALSE(fs::exists(dropped)) << round;
  }
  std::vector<std::string> names;
  for (const auto& path : archived()) {
    if (path.extension() == ".pdf") names.push_back(path.filename().string());
  }
  std::sort(names.begin(), names.end());
  // The stem loses its last two characters ("a" and the two-byte "é") to make room for "-2".
  EXPECT_EQ(names, (std::vector<std::string>{emoji.substr(0, 248) + "-2.pdf", long_name}));
}

TEST_F(ConvertedNote, RefusesDocumentsPastTheSizeLimit) {
  fs::path source = vault() / ".inbox" / "huge.csv";
  write_file(source, "");
  fs::resize_file(source, (256u << 20) + 1);
  auto note = convert_file(vault(), source, "csv");
  ASSERT_FALSE(note.has_value());
  EXPECT_THAT(note.error().message(), HasSubstr("more than the 256 MiB"));
  EXPECT_TRUE(fs::exists(source));
}

TEST(ConvertedNoteNames, TitlesAndFileStems) {
  const std::pair<std::string, std::string> titles[] = {
      {"# " + std::string(100, 'x') + "\nA short sentence.", "A short sentence."},
      {"| a | b |\n> quoted\n---\n#tag\n\n  Real title  ", "Real title"},
      {"#  Heading one \nbody", "Heading one"},
      {std::string(81, 'y'), "Q3 plan.final"},
  };
  for (const auto& [body, title] : titles) {
    EXPECT_EQ(note_title(body, "/in/Q3 plan.final.docx"), title) << body;
  }
  std::string forty_blank(40, '\n');
  EXPECT_EQ(note_title(forty_blank + "late line", "/in/.hidden"), ".hidden");
  EXPECT_EQ(note_title("", ""), "untitled");

  const std::pair<std::string, std::string> stems[] = {
      {"A: B / C?", "A- B - C-"},
      {"  ..dots..  ", "dots"},
      {"tab\tand\x7f", "tab and"},
      {"...", "untitled"},
      {std::string(79, 'a') + " bcd", std::string(79, 'a')},
  };
  for (const auto& [title, stem] : stems) EXPECT_EQ(sanitize_file_name(title), stem) << title;
}

}  // namespace
}  // namespace quillmere::convert
