/*
 * Builds small vaults on the real file system and checks which files the scan lists as notes, in
 * what order and with which size, time, path and error. The tests write files, links, pipes or
 * mounts into a temporary folder, run scan_vault or walk_vault_dir on it, and compare the returned
 * entries through rel_paths and find. Cases that need fewer rights, a private mount namespace or
 * protection from an endless walk run in a child process, which hands its verdict back as an exit
 * code.
 */
#include <grp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include "ingestion/vault_scan.hpp"
#include "support/bind_loop.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::ingestion {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Keeps the order and any duplicates of the scan, so comparing the result checks sorting as well
// as selection.
std::vector<std::string> rel_paths(const std::vector<VaultFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.rel_path);
  return out;
}

// The pointer refers into the given vector and is valid only while that vector is alive and
// unchanged. With duplicate paths the first match wins.
const VaultFile* find(const std::vector<VaultFile>& files, std::string_view rel_path) {
  for (const auto& f : files)
    if (f.rel_path == rel_path) return &f;
  return nullptr;
}

// Sets access and modification time alike, and on a link itself rather than its target. The
// function must return void because ASSERT_EQ leaves it with a plain return.
void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(VaultScan, SelectsNotesByNameAndSortsByteWise) {
  TempDir vault;
  // The names cover the selection rules: the last extension decides, in any letter case, so
  // "archive.tar.md" counts and "notes.md.bak" does not. Dot files and dot folders are left out.
  // The "~$" prefix excludes a file but not a folder, which is why "~$old/inside.md" is expected.
  for (const char* name : {"a.md",           "B.md",          "a/b.md",
                           "a-b.md",         "a b.md",        "Plan.MD",
                           "x.Markdown",     "y.TXT",         "archive.tar.md",
                           "README",         "notes.md.bak",  "image.png",
                           ".hidden.md",     "~$report.md",   "~$old/inside.md",
                           ".git/config.md", ".inbox/new.md", ".inbox-archive/2024-01/old.md",
                           "deep/er/c.md",   "中文/笔记.md",  "dot./x.md",
                           "noext."})
    write_file(vault / name, "x");
  fs::create_directories(vault / "empty");

  auto files = scan_vault(vault.path());
  ASSERT_TRUE(files) << files.error().to_string();
  // Order follows byte values of the whole relative path, not folders or locale: space 0x20, "-"
  // 0x2D, "." 0x2E and "/" 0x2F put "a b.md", "a-b.md", "a.md" and "a/b.md" in that sequence.
  // Capitals come before small letters, and Chinese names come last because their UTF-8 bytes lie
  // above "~".
  EXPECT_EQ(rel_paths(*files),
            (std::vector<std::string>{"B.md", "Plan.MD", "a b.md", "a-b.md", "a.md", "a/b.md",
                                      "archive.tar.md", "deep/er/c.md", "dot./x.md", "x.Markdown",
                                      "y.TXT", "~$old/inside.md", "中文/笔记.md"}));
  // The extension is stored in lower case and without its dot, while rel_path keeps the spelling
  // on disk.
  EXPECT_EQ(find(*files, "Plan.MD")->ext, "md");
  EXPECT_EQ(find(*files, "x.Markdown")->ext, "markdown");
  EXPECT_EQ(find(*files, "y.TXT")->ext, "txt");
  EXPECT_EQ(find(*files, "archive.tar.md")->ext, "md");
  EXPECT_EQ(find(*files, "deep/er/c.md")->path, vault.path() / "deep" / "er" / "c.md");
}

TEST(VaultScan, SizeAndTimeComeFromTheListing) {
  TempDir vault;
  write_file(vault / "n.md", "12345");
  write_file(vault / "old.md", "");
  write_file(vault / "just-before.md", "");
  // Nanoseconds are cut to milliseconds, not rounded: 123'999'999 ns adds 123 ms, giving
  // 1'700'000'000'123.
  set_mtime(vault / "n.md", 1'700'000'000, 123'999'999);
  set_mtime(vault / "old.md", -86'400, 0);
  // This is one nanosecond before the epoch: -1 s plus 999'999'999 ns. Times before 1970 are
  // reported as 0, here as well as for the file a full day earlier.
  set_mtime(vault / "just-before.md", -1, 999'999'999);

  auto files = scan_vault(vault.path());
  ASSERT_TRUE(files) << files.error().to_string();
  EXPECT_EQ(find(*files, "n.md")->file_size, 5u);
  EXPECT_EQ(find(*files, "n.md")->mtime_ms, 1'700'000'000'123);
  EXPECT_EQ(find(*files, "old.md")->mtime_ms, 0);
  EXPECT_EQ(find(*files, "just-before.md")->mtime_ms, 0);
}

// A vault without notes is a success with an empty list, not an error. The .md file inside a dot
// folder shows that such folders are not searched at all.
TEST(VaultScan, EmptyAndDotOnlyVaultsGiveNoNotes) {
  TempDir vault;
  auto empty = scan_vault(vault.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  write_file(vault / ".obsidian/workspace.md", "x");
  auto dot_only = scan_vault(vault.path());
  ASSERT_TRUE(dot_only);
  EXPECT_TRUE(dot_only->empty());
}

TEST(VaultScan, VaultThatIsNoFolderIsAConfigError) {
  TempDir dir;
  write_file(dir / "file.md", "x");
  // A missing path and a plain file give the same error kind and message, so callers need not tell
  // the two apart.
  for (const fs::path& vault : {dir / "missing", dir / "file.md"}) {
    auto files = scan_vault(vault);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind(), ErrorKind::Config);
    EXPECT_EQ(files.error().message(), "vault is not a directory: " + vault.string());
  }
}

TEST(VaultScan, VaultPathIsKeptAsGiven) {
  TempDir dir;
  write_file(dir / "real/sub/n.md", "x");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  // Each entry's path must start with the vault path as the caller wrote it, without resolving the
  // link or failing on a trailing slash. Resolving it would turn "linked/sub/n.md" into
  // "real/sub/n.md". A vault that is itself a link is still walked.
  for (const fs::path& vault : {dir / "linked", fs::path((dir / "real").string() + "/")}) {
    auto files = scan_vault(vault);
    ASSERT_TRUE(files) << files.error().to_string();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].rel_path, "sub/n.md");
    EXPECT_EQ((*files)[0].path, vault / "sub" / "n.md");
  }
}

// Links are never descended into; a link becomes a note only when what it points to lies
// inside the vault, so that nothing outside the vault is ever read.
TEST(VaultScan, SymbolicLinks) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  write_file(vault / "target.md", "target text");
  write_file(vault / "sub/folder-note.md", "x");
  write_file(dir / "outside/secret.md", "secret");
  set_mtime(vault / "target.md", 1'600'000'000, 0);
  fs::create_symlink(vault / "target.md", vault / "inside-abs.md");
  // A relative target is resolved from the folder holding the link, so this one leads from sub/ up
  // to the vault's target.md.
  fs::create_symlink("../target.md", vault / "sub/inside-rel.md");
  // Two hops: chain.md leads to inside-abs.md and on to target.md. The final target decides, and
  // it lies inside the vault.
  fs::create_symlink("inside-abs.md", vault / "chain.md");
  // Without a note extension this link is not listed, and since links are not followed into
  // folders, sub/folder-note.md appears only once. The link named refs.md below has the same
  // target but passes the name filter.
  fs::create_directory_symlink(vault / "sub", vault / "refs");
  fs::create_directory_symlink(vault / "sub", vault / "refs.md");
  fs::create_symlink(dir / "outside/secret.md", vault / "outside.md");
  fs::create_symlink("../outside/secret.md", vault / "outside-rel.md");
  fs::create_symlink(dir / "outside", vault / "outside-dir.md");
  fs::create_directory_symlink(dir / "outside", vault / "outside-dir");
  // A dangling link has no target that could be shown to lie inside the vault, so it is left out
  // without failing the scan.
  fs::create_symlink(vault / "missing.md", vault / "dangling.md");
  fs::create_symlink("/etc/hostname", vault / "system.txt");

  auto files = scan_vault(vault);
  ASSERT_TRUE(files) << files.error().to_string();
  EXPECT_EQ(rel_paths(*files),
            (std::vector<std::string>{"chain.md", "inside-abs.md", "refs.md", "sub/folder-note.md",
                                      "sub/inside-rel.md", "target.md"}));
  // A link to a note carries the note's own size and time, so edits of the note are seen.
  const VaultFile* link = find(*files, "inside-abs.md");
  // The 11 bytes are the length of "target text", so the size comes from the target and not from
  // the link.
  EXPECT_EQ(link->file_size, 11u);
  EXPECT_EQ(link->mtime_ms, 1'600'000'000'000);
  EXPECT_EQ(link->path, vault / "inside-abs.md");
  // A link to a folder is listed as its own entry; reading it fails later.
  struct stat own {};
  // lstat describes the link itself, whose size is the length of its stored target path. The entry
  // must carry that size, not the folder's.
  ASSERT_EQ(::lstat((vault / "refs.md").c_str(), &own), 0);
  EXPECT_EQ(find(*files, "refs.md")->file_size, static_cast<uint64_t>(own.st_size));
}

TEST(VaultScan, SpecialFilesAreNotNotes) {
  TempDir vault;
  write_file(vault / "real.md", "x");
  // The pipe's name would pass the filter, so only its file type can exclude it. Opening a pipe
  // for reading normally blocks until a writer appears.
  ASSERT_EQ(::mkfifo((vault / "pipe.md").c_str(), 0600), 0);
  auto files = scan_vault(vault.path());
  ASSERT_TRUE(files);
  EXPECT_EQ(rel_paths(*files), std::vector<std::string>{"real.md"});
}

TEST(VaultScan, InvalidNamesAreCarriedWithReplacementCharactersAndFlagged) {
  TempDir vault;
  // 0xFF and 0xFE never occur in UTF-8, and 0xC3 in the folder name below needs a continuation
  // byte that does not follow.
  write_file(vault / "bad\xFF.md", "x");
  write_file(vault / "bad\xFE.md", "y");  // the same text once replaced
  write_file(vault / "bad\uFFFD.md", "real");
  write_file(vault / "dir\xC3/n.md", "z");
  auto files = scan_vault(vault.path());
  ASSERT_TRUE(files) << files.error().to_string();
  EXPECT_EQ(rel_paths(*files), (std::vector<std::string>{"bad\uFFFD.md", "bad\uFFFD.md",
                                                         "bad\uFFFD.md", "dir\uFFFD/n.md"}));
  // Three entries share one rel_path, so only path tells them apart. Among equals the raw path
  // bytes decide the order: the real U+FFFD starts with 0xEF, then come 0xFE and 0xFF. The flag
  // covers the whole relative path: n.md is valid by itself but is false because of its folder.
  std::vector<std::pair<std::filesystem::path, bool>> listed;
  for (const VaultFile& file : *files) listed.emplace_back(file.path, file.name_is_utf8);
  EXPECT_EQ(listed,
            (std::vector<std::pair<std::filesystem::path, bool>>{{vault / "bad\uFFFD.md", true},
                                                                 {vault / "bad\xFE.md", false},
                                                                 {vault / "bad\xFF.md", false},
                                                                 {vault / "dir\xC3/n.md", false}}));
}

// Permissions bind only a user without root's rights: as root the scan runs in a child that
// has given them up, as any other user in this process.
TEST(VaultScan, UnlistableFolderFailsTheWholeScan) {
  TempDir vault;
  write_file(vault / "ok.md", "x");
  write_file(vault / "locked/n.md", "x");
  ::chmod(vault.path().c_str(), 0755);
  ::chmod((vault / "ok.md").c_str(), 0644);
  ::chmod((vault / "locked").c_str(), 0);
  // Returns a bool instead of using EXPECT, because a failure recorded in a forked child would not
  // reach the parent's test result. One unlistable folder must give an Io error naming that
  // folder, not a partial list with ok.md.
  auto scan_fails_on_the_locked_folder = [&] {
    auto files = scan_vault(vault.path());
    return !files && files.error().kind() == ErrorKind::Io &&
           files.error().path() == vault / "locked";
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(scan_fails_on_the_locked_folder());
  } else {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on both paths, so it never returns into the rest of the test
    // or runs the parent's exit handlers and destructors a second time.
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      // The user id must go last: once root is given up, the process may no longer change its
      // groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(2);
      ::_exit(scan_fails_on_the_locked_folder() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, so a child killed by a signal has to
    // fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child could not give up root's rights";
  }
  ::chmod((vault / "locked").c_str(), 0700);
}

TEST(WalkVaultDir, ReportsFoldersThatCannotBeListedAndPathsOutsideTheVault) {
  TempDir dir;
  write_file(dir / "vault/a.md", "x");
  write_file(dir / "other/n.md", "x");
  std::vector<VaultFile> out;

  // The start folder itself must be listable: a missing one is an Io error that names it, not an
  // empty result.
  auto missing = walk_vault_dir(dir / "vault", dir / "vault/gone", out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().path(), dir / "vault/gone");

  // The folder can be listed, so the error arises at the note found in it, and the message names
  // that note rather than the folder.
  auto outside = walk_vault_dir(dir / "vault", dir / "other", out);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind(), ErrorKind::Invalid);
  EXPECT_EQ(outside.error().message(),
            "path is outside the vault: " + (dir / "other/n.md").string());
}

// A path the system reads shorter than it is written ("/vault\0/x" opens "/vault") and a
// bind mount of the vault inside itself both lead back into a folder the walk is inside.
TEST(WalkVaultDir, NeverEntersAFolderItIsAlreadyInside) {
  TempDir dir;
  write_file(dir / "vault/a.md", "x");
  write_file(dir / "vault/sub/b.md", "x");
  fs::create_directories(dir / "vault/sub/loop");

  // The explicit length of 3 keeps the NUL byte; built from the bare literal, the string would end
  // before it.
  const std::string cut = (dir / "vault").string() + std::string("\0/x", 3);
  auto refused = testing::run_in_child([&](int out) {
    // scan_vault refuses such a path before walking. Exit code 1 means the scan was accepted, 2
    // that it failed with another error kind.
    auto files = scan_vault(cut);
    if (files) return 1;
    testing::report(out, files.error().to_string());
    return files.error().kind() == ErrorKind::Config ? 0 : 2;
  });
  EXPECT_TRUE(refused.ok()) << refused.describe();
  EXPECT_THAT(refused.output, ::testing::HasSubstr("the vault path contains the control "
                                                   "character U+0000"));

  // walk_vault_dir is called directly here, so the walk itself has to notice that it is back in
  // the same folder. The tree holds only folders, so a walk that ends properly reports 0 files.
  TempDir only_folders;
  fs::create_directories(only_folders / "vault/sub");
  auto walked = testing::run_in_child([&](int out) {
    std::vector<VaultFile> files;
    const std::string folder = (only_folders / "vault").string() + std::string("\0/x", 3);
    auto result = walk_vault_dir(only_folders / "vault", folder, files);
    testing::report(out, result ? std::to_string(files.size()) : result.error().to_string());
    return result ? 0 : 1;
  });
  EXPECT_TRUE(walked.ok()) << walked.describe();
  EXPECT_EQ(walked.output, "0");

  // With the vault mounted at sub/loop, a walk that entered it would list sub/loop/a.md and so on.
  // The setup exit code separates a system that forbids such mounts, where the test is skipped,
  // from a real failure.
  auto looped = testing::run_in_child([&](int out) {
    if (!testing::bind_mount_in_private_namespace(dir / "vault", dir / "vault/sub/loop"))
      return testing::kChildCannotSetUp;
    auto files = scan_vault(dir / "vault");
    if (!files) {
      testing::report(out, files.error().to_string());
      return 1;
    }
    for (const auto& path : rel_paths(*files)) testing::report(out, path + "\n");
    return 0;
  });
  if (looped.exited && looped.exit_code == testing::kChildCannotSetUp)
    GTEST_SKIP() << "no private mount namespace here";
  EXPECT_TRUE(looped.ok()) << looped.describe();
  EXPECT_EQ(looped.output, "a.md\nsub/b.md\n");
}

TEST(ComponentToString, RendersEachKindOfComponent) {
  // The root component is rendered as a single backslash, although the input is a forward slash.
  // Undecodable bytes become U+FFFD, as in rel_path.
  EXPECT_EQ(component_to_string("/"), "\\");
  EXPECT_EQ(component_to_string("."), ".");
  EXPECT_EQ(component_to_string(".."), "..");
  EXPECT_EQ(component_to_string("笔记.md"), "笔记.md");
  EXPECT_EQ(component_to_string("a\xFF"), "a\uFFFD");
}

}  // namespace
}  // namespace quillmere::ingestion
