/*
 * Checks the file operations on real files in a temporary folder: reading whole, replacing,
 * creating, moving, and locking with retries. Besides each result, the tests look at what is left
 * on disk, since a refused or failed call must not change existing files. The lock tests also
 * measure time, to tell a busy lock from a broken one.
 */
#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "files/folder_lock.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ReadWholeFile, ReadsRegularFilesAndNamesWhatElseIsThere) {
  TempDir dir;
  write_file(dir / "note.md", std::string(100'000, 'x') + "end");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_whole_file(dir / "note.md").value().size(), 100'003u);
  // A pipe with no writer would block an open() for reading; it is refused at once.
  EXPECT_EQ(read_whole_file(dir / "pipe").error(), std::errc::invalid_argument);
  EXPECT_EQ(read_whole_file(dir / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_whole_file(dir.path()).error(), std::errc::is_a_directory);
}

TEST(ReplaceFile, LandsWholeOrLeavesTheTargetAsItWas) {
  TempDir dir;
  write_file(dir / "settings.json", "old");
  ASSERT_TRUE(replace_file(dir / "settings.json", dir / "settings.json.tmp", "new"));
  EXPECT_EQ(read_file(dir / "settings.json"), "new");
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));

  // The temporary file can't be created in a missing folder, so the call fails before the target
  // is touched, and the error names the temporary path.
  auto failed = replace_file(dir / "settings.json", dir / "no-folder" / "settings.tmp", "lost");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().path, dir / "no-folder" / "settings.tmp");
  EXPECT_EQ(read_file(dir / "settings.json"), "new");
}

TEST(CreateNewFile, NeverReplacesAnythingADanglingLinkIncluded) {
  TempDir dir;
  ASSERT_TRUE(create_new_file(dir / "a.md", "first"));
  EXPECT_EQ(create_new_file(dir / "a.md", "second").error(), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "a.md"), "first");
  // The link exists but its target doesn't, so a test that follows links would call the name free.
  // Creation must neither replace the link nor write through it.
  fs::create_symlink(dir / "nowhere", dir / "link.md");
  EXPECT_EQ(create_new_file(dir / "link.md", "x").error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(MoveWithoutReplacing, MovesOrRefusesKeepingBothFiles) {
  TempDir dir;
  write_file(dir / "from.md", "moved");
  write_file(dir / "taken.md", "stays");
  auto refused = move_without_replacing(dir / "from.md", dir / "taken.md");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error, std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "taken.md"), "stays");
  // Moves the same source again, which works only if the refusal above left it in place.
  ASSERT_TRUE(move_without_replacing(dir / "from.md", dir / "archive.md"));
  EXPECT_EQ(read_file(dir / "archive.md"), "moved");
  EXPECT_FALSE(fs::exists(dir / "from.md"));
}

TEST(FolderLock, OneHolderAtATimeAndOnlyABusyLockIsRetried) {
  TempDir dir;
  auto held = FolderLock::try_acquire(dir / "writer.lock");
  ASSERT_TRUE(held);

  auto start = std::chrono::steady_clock::now();
  // Three attempts with 10 ms each give the 30 ms expected below, so the delay follows the last
  // attempt too.
  auto busy = acquire_with_retries(dir / "writer.lock", {.attempts = 3, .delay = 10ms});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().busy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  // A lock file that cannot be opened is not busy and is not waited on.
  fs::create_directory(dir / "folder.lock");
  // Retrying here would take about 1000 seconds; a directory in the lock file's place must fail at
  // once.
  auto broken = acquire_with_retries(dir / "folder.lock", {.attempts = 1000, .delay = 1s});
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().busy);
  EXPECT_NE(broken.error().reason.find("could not open the lock file"), std::string::npos);

  // Assigning a failure destroys the held lock and so releases it; a single attempt then succeeds.
  held = std::unexpected(LockFailure{});
  EXPECT_TRUE(acquire_with_retries(dir / "writer.lock", {.attempts = 1}));
}

TEST(LockRetry, StatesItsWholeWait) {
  struct Case {
    LockRetry retry;
    const char* text;
  };
  // The wait is attempts times delay: 10 x 100 ms reads "1 second" in the singular, 5 x 10 ms
  // reads "0.05 seconds".
  for (const Case& c : {Case{{}, "2 seconds"}, Case{{.attempts = 10, .delay = 100ms}, "1 second"},
                        Case{{.attempts = 5, .delay = 10ms}, "0.05 seconds"}}) {
    EXPECT_EQ(c.retry.patience_text(), c.text);
  }
}

}  // namespace
}  // namespace quillmere::files
