// One inbox pass over a real folder: text notes moved without overwriting, documents
// converted, refused documents moved aside with their reasons and never tried again, a
// conversion that took its process down, what stays to do or fails, links and pipes left
// alone, and the fingerprint.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "convert/converted_note.hpp"
#include "files/folder_lock.hpp"
#include "inbox/inbox.hpp"
#include "support/documents.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::inbox {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
using ::testing::_;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Tests compare this text in full, so its list of types has to change together with the text the
// pass reports. A file refused with it stays in `.inbox`, unlike a document whose conversion is
// refused.
constexpr std::string_view kNotConvertible =
    "not a convertible type (pdf, csv, htm, html, docx, pptx, xlsx, epub)";
// Checked in two places: as the reason in the report and as the first line of the reason file.
constexpr std::string_view kStopped =
    "the app stopped while converting this file (the converter may crash on it); it is not "
    "converted automatically again: to try once more, drop it into .inbox again";

::testing::Matcher<Refusal> refusal(const std::string& file,
                                    ::testing::Matcher<std::string> reason) {
  // The file must match exactly, while the reason may be a plain string, `_` or a matcher such as
  // HasSubstr. A std::string_view does not convert to this matcher by itself, which is why callers
  // wrap the constants in std::string. The `interrupted` flag is not looked at here; the crash
  // test checks it separately.
  return AllOf(Field(&Refusal::file, file), Field(&Refusal::reason, reason));
}

// GoogleTest builds a new fixture, and with it a new TempDir, for each test. The path helpers only
// compute paths, so a test creates the folders it needs itself; that is how a missing inbox can be
// told from an empty one.
class InboxPass : public ::testing::Test {
 protected:
  // One level below the temporary folder, which leaves room for things beside the vault, such as
  // the target of a linked folder.
  fs::path vault() const { return dir_ / "vault"; }
  fs::path inbox() const { return vault() / ".inbox"; }
  // The first part has to match the folder name that pass() hands to process().
  fs::path from_inbox() const { return vault() / "_inbox_mcp/_from_inbox"; }
  fs::path refused() const { return vault() / ".inbox-failed"; }
  // `relative` may name subfolders. The default text serves tests in which the name alone decides
  // what happens.
  void drop(const std::string& relative, std::string_view bytes = "text\n") const {
    write_file(inbox() / relative, bytes);
  }
  // With `convert` false, documents are listed as pending and stay where they are.
  InboxReport pass(bool convert = true) const {
    auto report = process(vault(), "_inbox_mcp", convert);
    // report.error() is evaluated only when the check fails, because GoogleTest builds the
    // streamed message in its failure branch. The next line then returns an empty report instead
    // of reading a value that is not there.
    EXPECT_TRUE(report.has_value()) << report.error().to_string();
    return report ? *report : InboxReport{};
  }

  TempDir dir_;
};

TEST_F(InboxPass, MissingAndEmptyInbox) {
  fs::create_directories(vault());
  InboxReport report = pass();
  EXPECT_THAT(report.moved, IsEmpty());
  // Without `.inbox` the pass succeeds but creates nothing, and there is no fingerprint. Once the
  // folder exists, even empty, the destination is created and a fingerprint is available.
  EXPECT_FALSE(fs::exists(from_inbox()));
  EXPECT_FALSE(fingerprint(vault()).has_value());

  fs::create_directories(inbox());
  report = pass();
  EXPECT_THAT(report.moved, IsEmpty());
  EXPECT_THAT(report.pending, IsEmpty());
  EXPECT_TRUE(fs::is_directory(from_inbox()));
  EXPECT_TRUE(fingerprint(vault()).has_value());
}

// Names are settled in path order: `Notes.MD` finds its name taken and becomes `Notes-2.MD`,
// `x/a.md` gets the free name `a.md`, and `y/a.md` then has to become `a-2.md`. The extension
// counts in either case and keeps its spelling.
TEST_F(InboxPass, MovesTextNotesUnderFreeNamesAndLeavesTheRest) {
  drop("x/a.md", "from x");
  drop("y/a.md", "from y");
  drop("Notes.MD");
  drop("photo.jpg");
  drop("readme");
  // Names of unfinished or hidden files: they stay in place and appear in none of the report's
  // lists, since a download may still be writing to them.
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
  EXPECT_THAT(report.pending, IsEmpty());
  // Files of other types stay in the inbox, so their path in the report begins with `.inbox/`; a
  // refusal that was moved aside begins with `.inbox-failed/`.
  EXPECT_THAT(report.refused, ElementsAre(refusal(".inbox/photo.jpg", std::string(kNotConvertible)),
                                          refusal(".inbox/readme", std::string(kNotConvertible))));
  EXPECT_TRUE(fs::exists(inbox() / "photo.jpg"));
  EXPECT_THAT(report.failed, IsEmpty());
  EXPECT_EQ(report.converted, 0u);
  // Moving the notes emptied these subfolders, and the pass removes them.
  EXPECT_FALSE(fs::exists(inbox() / "x"));
  EXPECT_FALSE(fs::exists(inbox() / "y"));
  for (const char* partial : {"notes.md.crdownload", "~$report.docx", ".hidden.md", "x.TMP"}) {
    EXPECT_TRUE(fs::exists(inbox() / partial)) << partial;
  }
}

// Refused documents go to `.inbox-failed` whole, with their reasons, and no later pass
// touches them; the other documents are converted.
TEST_F(InboxPass, RefusedDocumentsAreMovedAsideOnceWithTheirReasons) {
  const std::string broken = "not a zip";
  const std::string scan = quillmere::testing::make_pdf({{}});
  // The size is 134,221,824 zero bytes, which the converter refuses as a ZIP bomb.
  std::string zeros((128u << 20) + 4096, '\0');
  drop("bomb.docx",
       quillmere::testing::make_docx("<w:p><w:r><w:t>" + zeros + "</w:t></w:r></w:p>"));
  zeros = {};
  drop("deep/table.csv", "a,b\n1,2\n");
  drop("sub/scan.pdf", scan);
  drop("broken.docx", broken);
  drop("photo.jpg");

  // A pass without conversion must leave no trace of one: no archive and no folder for refusals.
  // Pending paths are relative to `.inbox`, while refused paths are relative to the vault.
  InboxReport skipped = pass(false);
  EXPECT_THAT(skipped.pending,
              ElementsAre("bomb.docx", "broken.docx", "deep/table.csv", "sub/scan.pdf"));
  EXPECT_THAT(skipped.refused, ElementsAre(refusal(".inbox/photo.jpg", _)));
  EXPECT_EQ(skipped.converted, 0u);
  EXPECT_FALSE(fs::exists(vault() / ".inbox-archive"));
  EXPECT_FALSE(fs::exists(refused()));

  // Three documents fail for different reasons and one converts, so a refusal does not end the
  // pass. The refusals moved aside are listed before the file left in the inbox.
  InboxReport report = pass();
  EXPECT_EQ(report.converted, 1u);
  EXPECT_THAT(report.pending, IsEmpty());
  EXPECT_THAT(report.failed, IsEmpty());
  const std::string no_text = "no text extracted (possibly a scanned PDF; OCR it first)";
  EXPECT_THAT(
      report.refused,
      ElementsAre(refusal(".inbox-failed/bomb.docx", HasSubstr("ZIP bomb")),
                  refusal(".inbox-failed/broken.docx", StartsWith("could not open the ZIP: ")),
                  refusal(".inbox-failed/scan.pdf", no_text),
                  refusal(".inbox/photo.jpg", std::string(kNotConvertible))));
  EXPECT_TRUE(fs::exists(vault() / fs::u8path("资料/表格/table.md")));
  EXPECT_EQ(read_file(refused() / "broken.docx"), broken);
  EXPECT_EQ(read_file(refused() / "scan.pdf"), scan);
  // The subfolder is lost when the document is moved aside, so the reason file keeps the original
  // path on its second line.
  EXPECT_EQ(read_file(refused() / "scan.pdf.reason.txt"),
            no_text + "\nfrom: .inbox/sub/scan.pdf\n");
  // The record of the document in progress must be gone after a normal pass, or the next one would
  // take it for a crash.
  EXPECT_FALSE(fs::exists(refused() / ".converting"));

  // Nothing is tried again; the same document dropped again is tried once more, aside as -2.
  InboxReport again = pass();
  // Only the photo is still in the inbox, so only it is reported again; the contents of
  // `.inbox-failed` are not repeated in later reports.
  EXPECT_THAT(again.refused, ElementsAre(refusal(".inbox/photo.jpg", _)));
  EXPECT_THAT(again.failed, IsEmpty());
  drop("scan.pdf", scan);
  EXPECT_THAT(pass().refused, ElementsAre(refusal(".inbox-failed/scan-2.pdf", no_text),
                                          refusal(".inbox/photo.jpg", _)));

  Refusals listed = list_refusals(vault(), 10);
  // Four documents moved aside plus the photo make five. Reason files are not counted as entries,
  // and `scan-2.pdf` comes before `scan.pdf` because '-' sorts before '.'.
  EXPECT_EQ(listed.total, 5u);
  EXPECT_THAT(listed.files, ElementsAre(refusal(".inbox-failed/bomb.docx", HasSubstr("ZIP bomb")),
                                        refusal(".inbox-failed/broken.docx", _),
                                        refusal(".inbox-failed/scan-2.pdf", no_text),
                                        refusal(".inbox-failed/scan.pdf", no_text),
                                        refusal(".inbox/photo.jpg", std::string(kNotConvertible))));
  fs::remove(refused() / "broken.docx.reason.txt");
  // The limit of 2 shortens the list but not the total. A document whose reason file was deleted
  // is still listed, with a fixed text in place of the reason.
  listed = list_refusals(vault(), 2);
  EXPECT_EQ(listed.total, 5u);
  EXPECT_THAT(listed.files,
              ElementsAre(_, refusal(".inbox-failed/broken.docx", "no reason recorded")));
}

// A document dropped again after its conversion is archived without a new note, and the
// report names it so that the user learns why no note appeared.
TEST_F(InboxPass, ADocumentDroppedAgainIsReportedAsADuplicate) {
  drop("table.csv", "a,b\n1,2\n");
  EXPECT_EQ(pass().converted, 1u);
  drop("table.csv", "a,b\n1,2\n");
  InboxReport again = pass();
  // `converted` counts new notes only, so the repeat shows up in `duplicates` and nowhere else.
  EXPECT_EQ(again.converted, 0u);
  EXPECT_THAT(again.duplicates, ElementsAre("table.csv"));
  EXPECT_THAT(again.pending, IsEmpty());
  EXPECT_THAT(again.refused, IsEmpty());
}

// The note's folder cannot be written: that is no fault of the document, which stays to do
// and converts once the folder can be written.
TEST_F(InboxPass, AFailureToWriteTheNoteLeavesTheDocumentToDo) {
  // A regular file with the name of the category folder makes it impossible to create folders
  // below it.
  write_file(vault() / fs::u8path("资料"), "a file where the category folders go");
  drop("table.csv", "a,b\n1,2\n");
  InboxReport report = pass();
  // The document is in both `pending` and `failed`, but not refused: a refusal would move it aside
  // and the next pass would not try it again.
  EXPECT_THAT(report.pending, ElementsAre("table.csv"));
  EXPECT_THAT(report.refused, IsEmpty());
  EXPECT_THAT(report.failed, ElementsAre(StartsWith("table.csv: I/O error (")));
  fs::remove(vault() / fs::u8path("资料"));
  report = pass();
  EXPECT_EQ(report.converted, 1u);
  EXPECT_THAT(report.pending, IsEmpty());
}

// A converter that throws (memory exhausted) refuses its document like an error would.
TEST_F(InboxPass, AConverterThatThrowsRefusesItsDocument) {
  drop("huge.xlsx", "x");
  drop("fine.csv", "x\n1\n");
  // The converter is passed in as a function, so the test can throw for one extension, given
  // without its dot, and leave the rest to convert_file. The bytes of `huge.xlsx` do not matter,
  // as the throw comes before they are read.
  ConversionReport report = convert_documents(
      vault(), [](const fs::path& vault, const fs::path& source, std::string_view extension) {
        if (extension == "xlsx") throw std::bad_alloc();
        return convert::convert_file(vault, source, extension);
      });
  EXPECT_THAT(report.converted, ElementsAre("fine.csv"));
  EXPECT_THAT(report.refused,
              ElementsAre(refusal(".inbox-failed/huge.xlsx", StartsWith("conversion failed: "))));
}

// Another process converting in the same vault holds the lock: this pass converts nothing and
// the documents stay to do.
TEST_F(InboxPass, AnotherConvertingProcessMakesThePassWait) {
  drop("table.csv", "a,b\n1,2\n");
  // The folder has to exist before a lock file can be created in it.
  fs::create_directories(refused());
  // `held` stays in scope until the test ends, so the lock is taken during the whole pass. A busy
  // lock is not an error: the document is pending and `failed` stays empty.
  auto held = files::FolderLock::try_acquire(refused() / ".converting.lock");
  ASSERT_TRUE(held.has_value());
  InboxReport report = pass();
  EXPECT_EQ(report.converted, 0u);
  EXPECT_THAT(report.pending, ElementsAre("table.csv"));
  EXPECT_THAT(report.failed, IsEmpty());
}

// Runs the conversion in a forked child, so that the crash ends only the child while the files it
// leaves in the vault are there for the next pass in the parent. The child leaves through _exit
// and so does not go on running tests in its copy of GoogleTest.
class CrashingConversion : public InboxPass {
 protected:
  // Converts `.inbox` in a child process whose converter crashes (SIGSEGV) on `crash_on`,
  // the way a reader that overflows its stack takes the application down. True when the
  // child died of that signal.
  bool convert_in_crashing_child(const std::string& crash_on) const {
    pid_t pid = ::fork();
    if (pid == 0) {
      convert_documents(
          vault(), [&](const fs::path& vault, const fs::path& source, std::string_view extension) {
            // Only the last part of the path is compared, so `crash.html` also matches
            // `sub/crash.html`.
            if (source.filename() == crash_on) {
              ::signal(SIGSEGV, SIG_DFL);  // past any handler a sanitizer installed
              ::raise(SIGSEGV);
            }
            return convert::convert_file(vault, source, extension);
          });
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit or another signal gives false, which stops the calling test before it checks
    // the state after a crash.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
  }
};

// The next pass after a crash (a restart) moves the document that was being converted aside
// and converts the others; no later pass converts it again.
TEST_F(CrashingConversion, TheDocumentThatWasBeingConvertedIsMovedAside) {
  // Path order puts one document before the crash and one after it: `a.csv` is done,
  // `sub/crash.html` is in progress and `z.csv` has not been started.
  drop("a.csv", "x\n1\n");
  drop("sub/crash.html", "<p>deep</p>");
  drop("z.csv", "y\n2\n");
  ASSERT_TRUE(convert_in_crashing_child("crash.html"));
  // The record names the document relative to `.inbox`. It has to be on disk before the converter
  // runs, because a crash leaves no chance to write it afterwards.
  EXPECT_EQ(read_file(refused() / ".converting"), "sub/crash.html");
  EXPECT_FALSE(fs::exists(inbox() / "a.csv"));  // converted before the crash
  EXPECT_TRUE(fs::exists(inbox() / "z.csv"));

  InboxReport report = pass();
  EXPECT_THAT(report.refused,
              ElementsAre(AllOf(refusal(".inbox-failed/crash.html", std::string(kStopped)),
                                Field(&Refusal::interrupted, true))));
  // This is `z.csv`; the child had already converted `a.csv`.
  EXPECT_EQ(report.converted, 1u);
  EXPECT_EQ(read_file(refused() / "crash.html"), "<p>deep</p>");
  EXPECT_EQ(read_file(refused() / "crash.html.reason.txt"),
            std::string(kStopped) + "\nfrom: .inbox/sub/crash.html\n");
  EXPECT_FALSE(fs::exists(refused() / ".converting"));
  EXPECT_THAT(pass().refused, IsEmpty());
  EXPECT_TRUE(fs::exists(refused() / "crash.html"));
}

// A record is outside input like the rest of the vault: one that names a path outside `.inbox`,
// a folder or nothing moves nothing and is dropped.
TEST_F(CrashingConversion, ARecordNamingNoDocumentOfTheInboxMovesNothing) {
  write_file(vault() / "outside.pdf", "keep");
  drop("folder.pdf/photo.jpg");
  drop("fine.csv", "x\n1\n");
  // In turn: a path that climbs out to an existing file, an absolute path, a folder with a
  // document's extension, an empty record and a file that is not there. Joining an absolute path
  // with operator/ discards the left side, so `.inbox` in front of it would give no protection.
  for (const char* named : {"../outside.pdf", "/etc/passwd", "folder.pdf", "", "gone.pdf"}) {
    write_file(refused() / ".converting", named);
    InboxReport report = pass();
    // The photo keeps its folder from being pruned and is refused in each round, so an exact match
    // shows that the record added no refusal.
    EXPECT_THAT(report.refused, ElementsAre(refusal(".inbox/folder.pdf/photo.jpg", _))) << named;
    EXPECT_FALSE(fs::exists(refused() / ".converting")) << named;
  }
  EXPECT_EQ(read_file(vault() / "outside.pdf"), "keep");
  EXPECT_TRUE(fs::is_directory(inbox() / "folder.pdf"));
}

// Links inside the inbox are outside input: never followed, moved or converted.
TEST_F(InboxPass, LeavesSymbolicLinksAlone) {
  fs::create_directories(inbox());
  // The same target is linked under a note's and a document's extension, to cover both the moving
  // and the converting side.
  fs::create_symlink("/etc/passwd", inbox() / "passwd.md");
  fs::create_symlink("/etc/passwd", inbox() / "passwd.csv");
  fs::path elsewhere = dir_ / "elsewhere";
  write_file(elsewhere / "secret.md", "not for the vault");
  fs::create_symlink(elsewhere, inbox() / "linked-folder");

  // Opening a pipe for reading blocks until something opens it for writing, so a pass that tried
  // to read one of these would hang.
  ASSERT_EQ(::mkfifo((inbox() / "pipe.csv").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((inbox() / "pipe.md").c_str(), 0600), 0);

  InboxReport report = pass();
  EXPECT_THAT(report.moved, IsEmpty());
  EXPECT_EQ(report.converted, 0u);
  EXPECT_THAT(report.pending, IsEmpty());
  const std::string link = "a symbolic link (links are never followed)";
  const std::string special = "not a regular file (a pipe, socket or device)";
  EXPECT_THAT(report.refused,
              ElementsAre(refusal(".inbox/linked-folder", link), refusal(".inbox/passwd.csv", link),
                          refusal(".inbox/passwd.md", link), refusal(".inbox/pipe.csv", special),
                          refusal(".inbox/pipe.md", special)));
  EXPECT_THAT(report.failed, IsEmpty());
  EXPECT_TRUE(fs::exists(inbox() / "pipe.md"));
  EXPECT_TRUE(fs::is_symlink(inbox() / "passwd.md"));
  EXPECT_TRUE(fs::is_symlink(inbox() / "linked-folder"));
  EXPECT_TRUE(fs::exists(elsewhere / "secret.md"));
  EXPECT_FALSE(fs::exists(vault() / fs::u8path("资料")));
  // The destination folder exists after the pass, but neither `secret.md` nor a link has reached
  // it.
  EXPECT_TRUE(fs::is_empty(from_inbox()));
}

TEST_F(InboxPass, NoteNamesRunOut) {
  write_file(from_inbox() / "idea.md", "0");
  // Takes `idea-2.md` to `idea-999.md`; with `idea.md` that makes 999 names in use, after which
  // the pass gives up instead of overwriting one. The new note stays in the inbox with its text.
  for (int n = 2; n <= 999; ++n) write_file(from_inbox() / fmt::format("idea-{}.md", n), "0");
  drop("idea.md", "new");
  InboxReport report = pass();
  EXPECT_THAT(report.moved, IsEmpty());
  EXPECT_THAT(report.failed, ElementsAre("idea.md: too many files with the same name"));
  EXPECT_EQ(read_file(inbox() / "idea.md"), "new");
}

// A leading dot or `~$` marks a partial file, and so does one of the download endings in either
// case. The second list holds near misses: `part` has no dot, `tmp.md` has the word in front and
// `x~$.docx` has the mark in the middle.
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
  // Removing `b` leaves `a` empty, so `a` has to go as well. The root itself stays, and the link
  // is neither removed nor followed, or `target/empty` would be lost.
  prune_empty_dirs(dir / "root");
  EXPECT_FALSE(fs::exists(dir / "root/a"));
  EXPECT_TRUE(fs::exists(dir / "root/keep/x.pdf"));
  EXPECT_TRUE(fs::is_symlink(dir / "root/link"));
  EXPECT_TRUE(fs::exists(dir / "target/empty"));
  EXPECT_TRUE(fs::exists(dir / "root"));
  // A root that does not exist must be accepted quietly; an exception here would fail the test.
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
  // A partial download does not change the fingerprint, so its growth does not look like new work.
  EXPECT_EQ(fingerprint(vault), first);
  write_file(vault / ".inbox/a.pdf", "12");
  auto grown = fingerprint(vault);
  EXPECT_NE(grown, first);
  // The size stays at 2 bytes and only the time moves. Setting it back by five seconds avoids both
  // waiting and depending on how finely the file system stores times.
  fs::last_write_time(vault / ".inbox/a.pdf",
                      fs::last_write_time(vault / ".inbox/a.pdf") - std::chrono::seconds(5));
  EXPECT_NE(fingerprint(vault), grown);
  write_file(vault / ".inbox/sub/c.csv", "");
  EXPECT_NE(fingerprint(vault), grown);
}

}  // namespace
}  // namespace quillmere::inbox
