/*
 * Checks the rules that agent writes rest on by calling the helper functions directly, without a
 * tool backend. The path tests cover which relative paths are accepted, how a write folder is
 * joined to the vault and how a note's path is shown; names such as /v are plain values there. The
 * last tests compare the digest helper with known values and append to the write log in a
 * temporary directory, including cases where the log cannot be written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "domain/hash/hash.hpp"
#include "mcp/engine_tools/note_writing.hpp"
#include "mcp/engine_tools/vault_files.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
using mcp::engine_tools::resolve_write_path;
using mcp::engine_tools::validate_relative_path;
using mcp::engine_tools::vault_relative;

TEST(WritePathRule, AcceptsCleanPathsAndNamesEachRefusal) {
  struct Case {
    std::string path;
    std::string result;  // the accepted text, or the message
    bool accepted;
  };
  // An accepted path is trimmed but otherwise unchanged: "./" and inner "." segments stay. Two
  // dots are refused only as a whole segment, so "a..b.md" passes and "a/../b.md" does not. A
  // backslash counts as a separator in that search, yet stays in an accepted name. The NUL case
  // passes its length, 8, because a string built from the bare literal would stop at the NUL.
  const Case cases[] = {
      {"  notes/a.md \t", "notes/a.md", true},
      {"./notes/a.md", "./notes/a.md", true},
      {"notes/./a.md", "notes/./a.md", true},
      {"a..b.md", "a..b.md", true},
      {".hidden/..x", ".hidden/..x", true},
      {".", ".", true},
      {"notes/a\\b.md", "notes/a\\b.md", true},
      {" \u3000 ", "must not be empty", false},
      {"/a.md", "must be a relative path (cannot start with / or \\)", false},
      {"\\a.md", "must be a relative path (cannot start with / or \\)", false},
      {"C:\\a.md", "must be a relative path (absolute paths are rejected)", false},
      {"C:/a.md", "must be a relative path (absolute paths are rejected)", false},
      {"C:a.md", "must not contain a root or drive prefix", false},
      {"C:", "must not contain a root or drive prefix", false},
      {"a/../b.md", "must not contain `..`", false},
      {"..", "must not contain `..`", false},
      {"a\\..\\b.md", "must not contain `..`", false},
      {std::string("a/b\0c.md", 8), "must not contain control characters (NUL, tab, line breaks)",
       false},
      {"a/b\tc.md", "must not contain control characters (NUL, tab, line breaks)", false},
      {"a\nb/c.md", "must not contain control characters (NUL, tab, line breaks)", false},
      {"a/\u0085b.md", "must not contain control characters (NUL, tab, line breaks)", false},
  };
  for (const Case& c : cases) {
    auto got = validate_relative_path(c.path);
    // Has to come first: the next line reads the value or the error according to `c.accepted`, and
    // only one of them exists.
    ASSERT_EQ(got.has_value(), c.accepted) << c.path;
    EXPECT_EQ(c.accepted ? *got : got.error().to_string(), c.result) << c.path;
  }
}

TEST(WritePathRule, WriteFolderJoinsTheVaultWithoutEmptySegments) {
  const fs::path vault = "/v";
  // Outer blanks and a trailing separator of either kind are dropped, so these spellings name the
  // same folder.
  for (const char* dir : {"inbox/", "inbox\\", "  inbox/ "})
    EXPECT_EQ(resolve_write_path(vault, dir).value(), fs::path("/v/inbox")) << dir;
  EXPECT_EQ(resolve_write_path(vault, "a/b").value(), fs::path("/v/a/b"));
  for (const char* dir : {"a//b", "a\\/b"})
    EXPECT_EQ(resolve_write_path(vault, dir).error().to_string(),
              "the write path must not contain an empty segment (e.g. a//b)");
  // Reported as empty and not as starting with a slash, so trailing separators are stripped before
  // the relative-path rule is applied.
  EXPECT_EQ(resolve_write_path(vault, "///").error().to_string(), "must not be empty");
  EXPECT_EQ(resolve_write_path(vault, "../x").error().to_string(), "must not contain `..`");
}

TEST(WritePathRule, DisplayPathIsVaultRelative) {
  EXPECT_EQ(vault_relative("/v", "/v/_inbox_mcp/2026-10-05-183012.md"),
            "_inbox_mcp/2026-10-05-183012.md");
  EXPECT_EQ(vault_relative("/v/", "/v/notes/a.md"), "notes/a.md");
  // "/vault2" begins with the letters "/v" but lies outside that vault. The comparison has to go
  // by whole segments, and a path outside comes back unchanged.
  EXPECT_EQ(vault_relative("/v", "/vault2/a.md"), "/vault2/a.md");
  EXPECT_EQ(vault_relative("/v", "/v/notes/a\\b.md"), "notes/a\\b.md");
}

TEST(WritePathRule, Sha256HexIsTheFullDigest) {
  // Standard SHA-256 test values, compared in full as 64 lower-case hex digits.
  EXPECT_EQ(domain::hash::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(domain::hash::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(WriteLog, AppendsOneSortedLinePerWriteAndSwallowsFailures) {
  TempDir temp;
  const auto folder = mcp::engine_tools::vault_entry(temp.path(), "inbox/deep");
  mcp::engine_tools::WriteAudit entry{"2026-10-05 18:30:12", "remember", "inbox/deep/\"q\".md", 12,
                                      "ab"};
  // Nothing in this test has created inbox/deep beforehand, yet the log is read from it below.
  mcp::engine_tools::append_write_audit(folder, entry);
  entry.tool = "append_note";
  mcp::engine_tools::append_write_audit(folder, entry);
  // The second entry follows the first instead of replacing it. Keys are in alphabetical order,
  // and the quotes in the path are escaped, so each entry stays on one line of valid JSON.
  EXPECT_EQ(read_file(temp / "inbox/deep/_mcp_audit.jsonl"),
            "{\"at\":\"2026-10-05 18:30:12\",\"bytes\":12,\"path\":\"inbox/deep/\\\"q\\\".md\","
            "\"sha256\":\"ab\",\"tool\":\"remember\"}\n"
            "{\"at\":\"2026-10-05 18:30:12\",\"bytes\":12,\"path\":\"inbox/deep/\\\"q\\\".md\","
            "\"sha256\":\"ab\",\"tool\":\"append_note\"}\n");

  // A file where the folder should be, or a link at the log: nothing written, no failure.
  write_file(temp / "blocked", "file");
  mcp::engine_tools::append_write_audit(mcp::engine_tools::vault_entry(temp.path(), "blocked"),
                                        entry);
  EXPECT_EQ(read_file(temp / "blocked"), "file");
  write_file(temp / "elsewhere.txt", "keep");
  fs::create_directories(temp / "linked");
  // Opening the log by name in the usual way would follow this link and add a line to
  // elsewhere.txt.
  fs::create_symlink(temp / "elsewhere.txt", temp / "linked" / "_mcp_audit.jsonl");
  mcp::engine_tools::append_write_audit(mcp::engine_tools::vault_entry(temp.path(), "linked"),
                                        entry);
  EXPECT_EQ(read_file(temp / "elsewhere.txt"), "keep");
}

}  // namespace
}  // namespace quillmere::testing
