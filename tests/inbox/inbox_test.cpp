// One inbox pass over a real folder: text notes moved without overwriting, documents
// converted, what stays pending or fails, links left alone, and the fingerprint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "inbox/inbox.hpp"
#include "support/documents.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::inbox {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class InboxPass : public ::testing::Test {
 protected:
  fs::path vault() const { return dir_ / "vault"; }
  fs::path inbox() const { return vault() / ".inbox"; }
  fs::path from_inbox() const { return vault() / "_inbox_mcp/_from_inbox"; }
  void drop(const std::string& relative, std::string_view bytes = "text\n") const {
    write_file(inbox() / relative, bytes);
  }
  InboxReport pass(bool convert = true) const {
    auto report = process(vault(), "_inbox_mcp", convert);
    EXPECT_TRUE(report.has_value()) << report.error().to_string();
    return report ? *report : InboxReport{};
  }

  TempDir dir_;
};

TEST_F(InboxPass, MissingAndEmptyInbox) {
  fs::create_directories(vault());
  InboxReport report = pass();
  EXPECT_THAT(report.moved, IsEmpty());
  EXPECT_FALSE(fs::exists(from_inbox()));
  EXPECT_FALSE(fingerprint(vault()).has_value());

  fs::create_directories(inbox());
  report = pass();
  EXPECT_THAT(report.moved, IsEmpty());
  EXPECT_THAT(report.pending, IsEmpty());
  EXPECT_TRUE(fs::is_directory(from_inbox()));
  EXPECT_TRUE(fingerprint(vault()).has_value());
}

TEST_F(InboxPass, MovesTextNotesUnderFreeNamesAndLeavesTheRest) {
  drop("x/a.md", "from x");
  drop("y/a.md", "from y");
  drop("Notes.MD");
  drop("photo.jpg");
  drop("readme");
  for (const char* partial : {"notes.md.crdownload", "~$report.docx", ".hidden.md", "x.TMP"}) {
    drop(partial);
  }
  write_file(from_inbox() / "Notes.MD", "already there");

  InboxReport report = pass();
  EXPECT_THAT(report.moved,
              ElementsAre("_inbox_mcp/_from_inbox/Notes-2.MD", "_inbox_mcp/_from_inbox/a.md",
                          "_inbox_mcp/_from_inbox/a-2.md"));
  EXPECT_EQ(read_file(from_inbox() / "a.md"), "from x");
  EXPECT_EQ(read_file(from_inbox() / "a-2.md"), "from y");
  EXPECT_EQ(read_file(from_inbox() / "Notes.MD"), "already there");
  EXPECT_THAT(report.pending, ElementsAre("photo.jpg", "readme"));
  EXPECT_THAT(report.failed, IsEmpty());
  EXPECT_EQ(report.converted, 0u);
  EXPECT_FALSE(fs::exists(inbox() / "x"));
  EXPECT_FALSE(fs::exists(inbox() / "y"));
  for (const char* partial : {"notes.md.crdownload", "~$report.docx", ".hidden.md", "x.TMP"}) {
    EXPECT_TRUE(fs::exists(inbox() / partial)) << partial;
  }
}

TEST_F(InboxPass, ConvertsDocumentsAndReportsFailures) {
  drop("deep/table.csv", "a,b\n1,2\n");
  drop("scan.pdf", quillmere::testing::make_pdf({{}}));
  drop("broken.docx", "not a zip");
  drop("photo.jpg");

  InboxReport skipped = pass(false);
  EXPECT_THAT(skipped.pending,
              ElementsAre("broken.docx", "deep/table.csv", "photo.jpg", "scan.pdf"));
  EXPECT_EQ(skipped.converted, 0u);
  EXPECT_FALSE(fs::exists(vault() / ".inbox-archive"));

  InboxReport report = pass();
  EXPECT_EQ(report.converted, 1u);
  EXPECT_THAT(report.pending, ElementsAre("broken.docx", "photo.jpg", "scan.pdf"));
  EXPECT_THAT(report.failed,
              ElementsAre(StartsWith("broken.docx: Config error: could not open the ZIP: "),
                          "scan.pdf: Config error: no text extracted (possibly a scanned PDF; "
                          "OCR it first)"));
  EXPECT_TRUE(fs::exists(vault() / fs::u8path("资料/表格/table.md")));
  EXPECT_TRUE(fs::exists(inbox() / "deep"));  // emptied by the conversion: removed next pass
  pass();
  EXPECT_FALSE(fs::exists(inbox() / "deep"));
}

// A ZIP bomb fails its own file; the other documents are still converted.
TEST_F(InboxPass, ZipBombFailsOnlyItsFile) {
  std::string zeros((128u << 20) + 4096, '\0');
  drop("bomb.docx",
       quillmere::testing::make_docx("<w:p><w:r><w:t>" + zeros + "</w:t></w:r></w:p>"));
  zeros = {};
  drop("fine.csv", "x\n1\n");
  InboxReport report = pass();
  EXPECT_EQ(report.converted, 1u);
  EXPECT_THAT(report.pending, ElementsAre("bomb.docx"));
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_THAT(report.failed[0], HasSubstr("ZIP bomb"));
}

// Links inside the inbox are outside input: never followed, moved or converted.
TEST_F(InboxPass, LeavesSymbolicLinksAlone) {
  fs::create_directories(inbox());
  fs::create_symlink("/etc/passwd", inbox() / "passwd.md");
  fs::create_symlink("/etc/passwd", inbox() / "passwd.csv");
  fs::path elsewhere = dir_ / "elsewhere";
  write_file(elsewhere / "secret.md", "not for the vault");
  fs::create_symlink(elsewhere, inbox() / "linked-folder");

  InboxReport report = pass();
  EXPECT_THAT(report.moved, IsEmpty());
  EXPECT_EQ(report.converted, 0u);
  EXPECT_THAT(report.pending, ElementsAre("linked-folder", "passwd.csv", "passwd.md"));
  EXPECT_TRUE(fs::is_symlink(inbox() / "passwd.md"));
  EXPECT_TRUE(fs::is_symlink(inbox() / "linked-folder"));
  EXPECT_TRUE(fs::exists(elsewhere / "secret.md"));
  EXPECT_FALSE(fs::exists(vault() / fs::u8path("资料")));
  EXPECT_TRUE(fs::is_empty(from_inbox()));
}

TEST_F(InboxPass, NoteNamesRunOut) {
  write_file(from_inbox() / "idea.md", "0");
  for (int n = 2; n <= 999; ++n) write_file(from_inbox() / fmt::format("idea-{}.md", n), "0");
  drop("idea.md", "new");
  InboxReport report = pass();
  EXPECT_THAT(report.moved, IsEmpty());
  EXPECT_THAT(report.failed, ElementsAre("idea.md: too many files with the same name"));
  EXPECT_EQ(read_file(inbox() / "idea.md"), "new");
}

TEST(InboxRules, PartialNamesAndPruning) {
  for (const char* name : {".x.md", "~$a.docx", "A.PART", "b.partial", "c.crdownload", "d.download",
                           "e.filepart", "f.tmp"}) {
    EXPECT_TRUE(is_partial_name(name)) << name;
  }
  for (const char* name : {"a.md", "part", "tmp.md", "x~$.docx"})
    EXPECT_FALSE(is_partial_name(name)) << name;

  TempDir dir;
  fs::create_directories(dir / "root/a/b");
  write_file(dir / "root/keep/x.pdf", "x");
  fs::create_directories(dir / "target/empty");
  fs::create_symlink(dir / "target", dir / "root/link");
  prune_empty_dirs(dir / "root");
  EXPECT_FALSE(fs::exists(dir / "root/a"));
  EXPECT_TRUE(fs::exists(dir / "root/keep/x.pdf"));
  EXPECT_TRUE(fs::is_symlink(dir / "root/link"));
  EXPECT_TRUE(fs::exists(dir / "target/empty"));
  EXPECT_TRUE(fs::exists(dir / "root"));
  prune_empty_dirs(dir / "missing");
}

TEST(InboxRules, FingerprintFollowsSizesTimesAndNames) {
  TempDir dir;
  fs::path vault = dir / "vault";
  write_file(vault / ".inbox/a.pdf", "1");
  auto first = fingerprint(vault);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(fingerprint(vault), first);
  write_file(vault / ".inbox/b.pdf.crdownload", "partial");
  EXPECT_EQ(fingerprint(vault), first);
  write_file(vault / ".inbox/a.pdf", "12");
  auto grown = fingerprint(vault);
  EXPECT_NE(grown, first);
  fs::last_write_time(vault / ".inbox/a.pdf",
                      fs::last_write_time(vault / ".inbox/a.pdf") - std::chrono::seconds(5));
  EXPECT_NE(fingerprint(vault), grown);
  write_file(vault / ".inbox/sub/c.csv", "");
  EXPECT_NE(fingerprint(vault), grown);
}

}  // namespace
}  // namespace quillmere::inbox
