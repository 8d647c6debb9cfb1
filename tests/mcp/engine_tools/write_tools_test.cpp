/*
 * Exercises the three write tools, remember, append_note and append_to_doc, on real files in a
 * temporary vault. Some tests call the note-writing functions directly with a fixed clock, so that
 * names and timestamps can be spelled out; the others go through the backend. `tools()` builds
 * that backend from `settings` on its first call, so a test must change the settings before then
 * or reset `backend`. Successful writes are checked in the reply, the note and the audit log,
 * while refused ones must leave the files as they were.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "domain/hash/hash.hpp"
#include "ingestion/frontmatter/frontmatter.hpp"
#include "mcp/engine_tools/note_writing.hpp"
#include "mcp/engine_tools/write_tools.hpp"
#include "support/local_clock.hpp"
#include "text/compact_json.hpp"
#include "write_fixture.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
using mcp::engine_tools::ClockReading;

// 2026-10-05 18:30:12.345 local time.
ClockReading fixed_clock() {
  return local_clock_reading(2026, 10, 5, 18, 30, 12, 345);
}

// Returns only lines that end in a line feed: "a\nb" gives just "a". An unfinished last line in
// the log would therefore show up as a missing entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

void set_mtime_ms(const fs::path& path, int64_t ms) {
  // Splits milliseconds into seconds and nanoseconds: 1790000000123 becomes 1790000000 s and
  // 123000000 ns. The two entries are the access time and the modification time.
  const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000},
                             {ms / 1000, (ms % 1000) * 1000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class WriteTest : public WriteToolsTest {
 protected:
  std::string log() const { return read_file(vault() / "_inbox_mcp" / "_mcp_audit.jsonl"); }
  // Needs at least one complete line in the log, as back() on an empty vector is undefined. Call
  // it only after a write that succeeded.
  mcp::Json last_log_line() const { return mcp::Json::parse(lines_of(log()).back()); }
};

TEST_F(WriteTest, RememberWritesANewNoteUnderTheFirstFreeName) {
  const ClockReading clock = fixed_clock();
  std::vector<std::string> paths;
  // All three calls use the same clock reading, so they want the same file name, and the second
  // and third have to move on to the suffixes -2 and -3.
  for (const char* text : {"\n\n  first  \n\n", "second", "third"}) {
    auto outcome = mcp::engine_tools::remember_file(vault(), "_inbox_mcp", text, {}, 262144, clock);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    paths.push_back(outcome->path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"_inbox_mcp/2026-10-05-183012.md",
                                             "_inbox_mcp/2026-10-05-183012-2.md",
                                             "_inbox_mcp/2026-10-05-183012-3.md"}));
  const std::string first = read_file(vault() / paths[0]);
  // Blank lines and spaces around the text are gone, and the note ends in exactly one line feed.
  EXPECT_EQ(first,
            "---\nknowledge_stage: raw\nsource: agent-mcp\ncreated_at: 2026-10-05 18:30:12\n"
            "---\n\nfirst\n");
  // Asked for a name with the same reading, it skips the three that are taken.
  EXPECT_EQ(mcp::engine_tools::unique_note_name(vault() / "_inbox_mcp", clock),
            vault() / "_inbox_mcp" / "2026-10-05-183012-4.md");

  const mcp::Json line = mcp::Json::parse(lines_of(log()).front());
  EXPECT_EQ(line["path"], paths[0]);
  // For remember, size and digest cover the whole file with its front matter, not just the text
  // that was passed in.
  EXPECT_EQ(line["bytes"], first.size());
  EXPECT_EQ(line["sha256"], domain::hash::sha256_hex(first));
  EXPECT_EQ(line["at"], "2026-10-05 18:30:12");
  EXPECT_EQ(lines_of(log()).size(), 3u);
}

TEST_F(WriteTest, RememberNeverReplacesOrFollowsWhatHoldsAName) {
  const ClockReading clock = fixed_clock();
  write_file(vault() / "_inbox_mcp" / "2026-10-05-183012.md", "user note");
  fs::create_directories(outside());
  // The link's target does not exist, so a check that follows links would call this name free, and
  // a write through it would create planted.md outside the vault. The name has to count as taken,
  // which leaves -3.
  fs::create_symlink(outside() / "planted.md", vault() / "_inbox_mcp" / "2026-10-05-183012-2.md");
  auto outcome = mcp::engine_tools::remember_file(vault(), "_inbox_mcp", "x", {}, 1000, clock);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->path, "_inbox_mcp/2026-10-05-183012-3.md");
  EXPECT_EQ(read_file(vault() / "_inbox_mcp" / "2026-10-05-183012.md"), "user note");
  EXPECT_FALSE(fs::exists(outside() / "planted.md"));
}

TEST_F(WriteTest, ConcurrentRemembersMakeOneNoteEach) {
  constexpr int kCalls = 12;
  std::vector<std::string> paths(kCalls);
  // `tools()` creates the backend on first use without a lock, so it is called once here before
  // the threads start.
  mcp::EngineTools& shared = tools();
  {
    // A jthread joins in its destructor, so the closing brace waits for all calls before `paths`
    // is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kCalls; ++i)
      threads.emplace_back([&, i] {
        auto reply = shared.remember({"note " + std::to_string(i), {}});
        // Each thread writes only its own element of a vector that does not change size, so no
        // lock is needed.
        if (reply) paths[i] = reply->structured->at("path").get<std::string>();
      });
  }
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), size_t(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    // The count of distinct paths would miss a single failed call, since one empty string is also
    // a distinct value.
    ASSERT_FALSE(paths[i].empty());
    // Each note holds its own caller's text, so no call has overwritten the note of another.
    EXPECT_TRUE(read_file(vault() / paths[i]).ends_with("\n\nnote " + std::to_string(i) + "\n"));
  }
  EXPECT_EQ(lines_of(log()).size(), size_t(kCalls));
}

TEST_F(WriteTest, TagsAreQuotedAndReadBackByTheVaultsFrontMatterParser) {
  const ClockReading clock = fixed_clock();
  // Colons, both kinds of quote and control characters turn into spaces, and the ends are trimmed.
  // "project: alpha" becomes "project  alpha" with two spaces, and "tab\there\r" becomes "tab
  // here". The last tag, "\n:", has nothing left and is dropped, so nine tags go in and eight come
  // out.
  const std::vector<std::string> tags = {"project: alpha", "say \"hi\"",  "#tag",
                                         "a, b",           "[x]",         "it's",
                                         "back\\slash",    "tab\there\r", "\n:"};
  const std::string note = mcp::engine_tools::remember_note_text("body", tags, clock);
  EXPECT_NE(note.find("tags:\n  - 'project  alpha'\n  - 'say  hi'\n  - '#tag'\n  - 'a, b'\n"),
            std::string::npos)
      << note;
  const auto parsed = ingestion::frontmatter::parse(note);
  EXPECT_TRUE(parsed.warnings.empty());
  EXPECT_EQ(parsed.knowledge_stage, domain::KnowledgeStage::Raw);
  EXPECT_EQ(parsed.body, "\nbody\n");
  // The parser returns the tags sorted, so this order differs from the one in the note.
  EXPECT_EQ(parsed.tags, (std::vector<std::string>{"#tag", "[x]", "a, b", "back\\slash", "it s",
                                                   "project  alpha", "say  hi", "tab here"}));

  // When cleaning leaves no tag, the key stays with an empty list; when no tags are passed, the
  // key is not written at all.
  EXPECT_NE(mcp::engine_tools::remember_note_text("b", {" : "}, clock).find("\ntags: []\n"),
            std::string::npos);
  EXPECT_EQ(mcp::engine_tools::remember_note_text("b", {}, clock).find("tags"), std::string::npos);
}

TEST_F(WriteTest, SizeLimitsCountTheNoteOrTheBlockText) {
  settings.max_write_bytes = 100;
  // The text alone is within the limit, but remember counts the whole note: 80 bytes of front
  // matter and blank line, 60 of text and a final line feed make 141.
  const auto refused = tools().remember({std::string(60, 'x'), {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().to_string().starts_with("content too large ("));
  EXPECT_TRUE(refused.error().to_string().ends_with(
      " bytes > 100 bytes). Split the write, or raise max_write_bytes in mcp.json"));
  // The size is checked before the write folder is made, so a refusal leaves no empty folder
  // behind.
  EXPECT_FALSE(fs::exists(vault() / "_inbox_mcp"));

  write_file(vault() / "_inbox_mcp" / "a.md", "start");
  // For appends only the passed text counts. 100 bytes are accepted although the marker makes the
  // added block longer, and 101 are refused.
  EXPECT_TRUE(tools().append_note({"a.md", std::string(100, 'y')}).has_value());
  EXPECT_EQ(tools().append_note({"a.md", std::string(101, 'y')}).error().to_string(),
            "content too large (101 bytes > 100 bytes)");
  EXPECT_EQ(tools()
                .append_to_doc({"_inbox_mcp/a.md", std::string(101, 'y'), std::nullopt})
                .error()
                .to_string(),
            "content too large (101 bytes > 100 bytes)");
}

TEST_F(WriteTest, AppendNoteAddsOneMarkedBlockInsideTheWriteFolder) {
  auto remembered = tools().remember({"seed", {}});
  ASSERT_TRUE(remembered.has_value()) << remembered.error().to_string();
  const std::string display = remembered->structured->at("path");
  // Cuts the write folder off at the first slash, which leaves the path as seen from inside that
  // folder.
  const std::string name = display.substr(display.find('/') + 1);

  // The path remember reports (from the vault) names the same note as the path inside the
  // write folder.
  const std::string seeded = read_file(vault() / display);
  const auto by_vault_path = tools().append_note({display, "first"});
  ASSERT_TRUE(by_vault_path.has_value()) << by_vault_path.error().to_string();
  EXPECT_EQ(by_vault_path->structured->at("path"), display);
  EXPECT_TRUE(read_file(vault() / display).ends_with(" -->\nfirst\n"));
  const std::string missing = "_inbox_mcp/missing.md";
  EXPECT_EQ(tools().append_note({missing, "more"}).error().to_string(),
            "target does not exist: " + missing +
                " (append_note only appends to existing notes; use remember to create one)");
  // The new block comes after the old content, and the refused call has changed nothing.
  EXPECT_EQ(read_file(vault() / display).substr(0, seeded.size()), seeded);

  const std::string before = read_file(vault() / display);
  auto appended = tools().append_note({name, "  more  "});
  ASSERT_TRUE(appended.has_value()) << appended.error().to_string();
  const std::string after = read_file(vault() / display);
  ASSERT_TRUE(after.starts_with(before));
  // Exactly what the last call added. Unlike remember, an append reports the size and digest of
  // this block, marker included, and not those of the whole note.
  const std::string block = after.substr(before.size());
  EXPECT_TRUE(block.starts_with("\n\n<!-- mcp append ")) << block;
  EXPECT_TRUE(block.ends_with(" -->\nmore\n")) << block;

  const mcp::Json& reply = *appended->structured;
  EXPECT_EQ(reply["path"], display);
  EXPECT_EQ(reply["bytes"], block.size());
  EXPECT_EQ(reply["sha256"], domain::hash::sha256_hex(block));
  const mcp::Json line = last_log_line();
  EXPECT_EQ(line["tool"], "append_note");
  for (const char* key : {"path", "bytes", "sha256"}) EXPECT_EQ(line[key], reply[key]) << key;

  // Both files exist, so the refusal is about the name. append_note wants a lower-case .md after a
  // non-empty stem, while append_to_doc accepts both of these names in the test below.
  write_file(vault() / "_inbox_mcp" / "Note.MD", "x");
  write_file(vault() / "_inbox_mcp" / ".md", "x");
  for (const char* path : {"Note.MD", ".md"})
    EXPECT_EQ(tools().append_note({path, "t"}).error().to_string(),
              "only .md notes can be appended to");
  // There is no a.md in the write folder here, so the empty content is reported before the target
  // is looked for.
  EXPECT_EQ(tools().append_note({"a.md", " \n "}).error().to_string(), "content must not be empty");
}

// A listed folder admits its own notes whatever the letter case of the path, never a sibling
// that only begins like it.
TEST_F(WriteTest, AppendToDocAdmitsOnlyTheInboxAndListedFoldersInAnyLetterCase) {
  settings.write_allow_paths = {"notes"};
  // On Linux a backslash is an ordinary character in a file name, so "notes\a.md" is a file at the
  // top of the vault and not one inside notes.
  for (const char* path :
       {"notes/sub/a.md", "notes/Note.MD", "notes/.md", "NOTES/a.md", "Notes/a.md", "notes2/a.md",
        "notes.md", "notes\\a.md", "notes/a\\b.md", "_inbox_mcp/x.md"})
    write_file(vault() / path, "base");

  for (const char* path : {"notes/sub/a.md", "notes/Note.MD", "notes/.md", "./notes/a\\b.md",
                           "_inbox_mcp/x.md", "NOTES/a.md", "Notes/a.md"}) {
    auto reply = tools().append_to_doc({path, "add", std::nullopt});
    ASSERT_TRUE(reply.has_value()) << path << ": " << reply.error().to_string();
    EXPECT_EQ(reply->structured->at("mode"), "append_to_doc");
    EXPECT_TRUE(text::to_compact_json(*reply->structured).starts_with("{\"bytes\":"));
    const mcp::Json line = last_log_line();
    EXPECT_EQ(line["tool"], "append_to_doc");
    EXPECT_EQ(line["path"], reply->structured->at("path"));
    EXPECT_EQ(line["sha256"], reply->structured->at("sha256"));
  }
  // The append was sent as "./notes/a\b.md" and has reached the file of that name inside notes;
  // the backslash was not turned into a folder.
  EXPECT_TRUE(read_file(vault() / "notes/a\\b.md").starts_with("base\n\n<!-- mcp append_to_doc "));

  // These share their first letters with the listed folder but lie outside it, so a plain prefix
  // comparison would wrongly admit them.
  for (const char* path : {"notes2/a.md", "notes.md", "notes\\a.md"}) {
    auto reply = tools().append_to_doc({path, "add", std::nullopt});
    ASSERT_FALSE(reply.has_value()) << path;
    EXPECT_EQ(reply.error().to_string(),
              "refusing to write " + std::string(path) +
                  ": it is neither inside the inbox _inbox_mcp/ nor listed in "
                  "mcp.json write_allow_paths. Add its directory to the allowlist "
                  "first");
    EXPECT_EQ(read_file(vault() / path), "base");
  }
  // This file was never created, so the extension is checked before the target's existence.
  EXPECT_EQ(tools().append_to_doc({"notes/a.txt", "add", std::nullopt}).error().to_string(),
            "only .md notes can be appended to");
  EXPECT_TRUE(tools()
                  .append_to_doc({"notes/missing.md", "add", std::nullopt})
                  .error()
                  .to_string()
                  .starts_with("target does not exist or is unreadable: notes/missing.md "
                               "(append_to_doc only appends, never creates): "));
  EXPECT_FALSE(fs::exists(vault() / "notes/missing.md"));
  // A folder may also be named like a note, so passing the name check is not enough; the target
  // must be a file.
  fs::create_directories(vault() / "notes/x.md");
  EXPECT_EQ(tools().append_to_doc({"notes/x.md", "add", std::nullopt}).error().to_string(),
            "target is not a file: notes/x.md");
}

TEST_F(WriteTest, AppendToDocChecksTheModificationTimeWithinTwoMilliseconds) {
  const fs::path note = vault() / "_inbox_mcp" / "m.md";
  write_file(note, "base");
  constexpr int64_t kMtime = 1790000000123;
  // The tolerance is inclusive: offsets of -2, 0 and 2 are accepted, while -3 and 3 are refused.
  for (int64_t offset : {-3, -2, 0, 2, 3}) {
    // A successful append changes the modification time, so it is set again before each round.
    set_mtime_ms(note, kMtime);
    const auto reply = tools().append_to_doc({"_inbox_mcp/m.md", "add", kMtime + offset});
    if (offset == -3 || offset == 3) {
      ASSERT_FALSE(reply.has_value()) << offset;
      EXPECT_EQ(reply.error().to_string(),
                "the file changed (expected mtime=" + std::to_string(kMtime + offset) +
                    ", actual " + std::to_string(kMtime) +
                    "). Call read_doc again for the latest content and mtime "
                    "before appending");
    } else {
      EXPECT_TRUE(reply.has_value()) << offset << ": " << reply.error().to_string();
    }
  }
  set_mtime_ms(note, kMtime);
  // Subtracting INT64_MIN from a positive time overflows a signed 64-bit integer. The check has to
  // refuse this value without relying on that difference.
  EXPECT_TRUE(tools()
                  .append_to_doc({"_inbox_mcp/m.md", "add", INT64_MIN})
                  .error()
                  .to_string()
                  .starts_with("the file changed"));
}

TEST_F(WriteTest, PathAttacksAreRefusedAndLeaveEverythingUntouched) {
  // "linkdir" is put on the allowlist on purpose, so that its refusal below is due to the link and
  // not to a folder that is not listed.
  settings.write_allow_paths = {"notes", "linkdir"};
  write_file(outside() / "target.md", "outside");
  write_file(vault() / "notes" / "real.md", "inside");
  write_file(vault() / "top.md", "top");
  fs::create_symlink(outside() / "target.md", vault() / "notes" / "file_link.md");
  fs::create_symlink(outside(), vault() / "notes" / "dir_link");
  fs::create_symlink(outside(), vault() / "linkdir");
  // This link stays inside the vault and is refused all the same: the rule looks at the link, not
  // at where it leads.
  fs::create_symlink(vault() / "top.md", vault() / "notes" / "inner_link.md");
  fs::create_directories(vault() / "_inbox_mcp");
  fs::create_symlink(outside() / "target.md", vault() / "_inbox_mcp" / "l.md");
  fs::create_symlink(outside(), vault() / "_inbox_mcp" / "d");

  const std::string link_refusal =
      ": the path goes through a symbolic link, which agent writes never follow";
  struct Case {
    std::string tool;  // "doc" or "note"
    std::string path;
    std::string message;
  };
  // Refusals based on the text of the path come with the rule's own message, and link refusals
  // name the path as it was sent. The length 18 keeps the NUL and the ".txt" after it in the
  // string; without it the path would end at "notes/real.md", which is a note that may be appended
  // to.
  const Case cases[] = {
      {"doc", "../outside/target.md", "must not contain `..`"},
      {"doc", "notes/../../outside/target.md", "must not contain `..`"},
      {"doc", "notes\\..\\..\\outside\\target.md", "must not contain `..`"},
      {"doc", outside().string() + "/target.md",
       "must be a relative path (cannot start with / or \\)"},
      {"doc", "\\\\server\\share\\x.md", "must be a relative path (cannot start with / or \\)"},
      {"doc", "C:/x.md", "must be a relative path (absolute paths are rejected)"},
      {"doc", "C:\\x.md", "must be a relative path (absolute paths are rejected)"},
      {"doc", "C:x.md", "must not contain a root or drive prefix"},
      {"doc", std::string("notes/real.md\0.txt", 18),
       "must not contain control characters (NUL, tab, line breaks)"},
      {"doc", "notes/re\nal.md", "must not contain control characters (NUL, tab, line breaks)"},
      {"doc", "notes/file_link.md", "refusing to write notes/file_link.md" + link_refusal},
      {"doc", "notes/inner_link.md", "refusing to write notes/inner_link.md" + link_refusal},
      {"doc", "notes/dir_link/target.md",
       "refusing to write notes/dir_link/target.md" + link_refusal},
      {"doc", "linkdir/target.md", "refusing to write linkdir/target.md" + link_refusal},
      {"note", "l.md", "refusing to write l.md" + link_refusal},
      {"note", "d/target.md", "refusing to write d/target.md" + link_refusal},
      {"note", "../notes/real.md", "must not contain `..`"},
      {"note", "/etc/passwd", "must be a relative path (cannot start with / or \\)"},
  };
  for (const Case& c : cases) {
    const auto reply = c.tool == "doc" ? tools().append_to_doc({c.path, "evil", std::nullopt})
                                       : tools().append_note({c.path, "evil"});
    ASSERT_FALSE(reply.has_value()) << c.path;
    EXPECT_EQ(reply.error().to_string(), c.message) << c.path;
  }
  EXPECT_EQ(read_file(outside() / "target.md"), "outside");
  EXPECT_EQ(read_file(vault() / "notes" / "real.md"), "inside");
  EXPECT_EQ(read_file(vault() / "top.md"), "top");
  // The log records completed writes only, so refused calls do not even create it.
  EXPECT_FALSE(fs::exists(vault() / "_inbox_mcp" / "_mcp_audit.jsonl"));
}

TEST_F(WriteTest, AWriteFolderReachedThroughALinkIsNotUsed) {
  fs::create_directories(outside());
  // Here the write folder itself is the link. remember has to stop before it creates anything, or
  // the note and its log would both land outside the vault.
  fs::create_symlink(outside(), vault() / "_inbox_mcp");
  const auto reply = tools().remember({"text", {}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().to_string(),
            "could not create the write directory: the path goes through a symbolic link, which "
            "agent writes never follow");
  EXPECT_TRUE(fs::is_empty(outside()));
}

TEST_F(WriteTest, GatesComeFirst) {
  settings.read_only = true;
  const std::string read_only =
      "this server is read-only (mcp.json read_only=true) and writes no files. Turn off "
      "read-only mode and restart the server to write";
  EXPECT_EQ(tools().remember({"x", {}}).error().to_string(), read_only);
  // No x.md exists and writing is still allowed in the settings, so the read-only gate answers
  // before either of the other checks.
  EXPECT_EQ(tools().append_to_doc({"x.md", "x", std::nullopt}).error().to_string(), read_only);

  // The existing backend was built with the old settings; dropping it makes the next `tools()`
  // call build one from the new values.
  backend.reset();
  settings.read_only = false;
  settings.allow_write = false;
  EXPECT_EQ(
      tools().append_note({"a.md", "x"}).error().to_string(),
      "write tools are disabled: set {\"allow_write\": true} in "
      "%APPDATA%\\quillmere\\mcp.json (current write dir _inbox_mcp) and restart this server");
  // append_to_doc is not tied to the write folder, and its message differs from the one above in
  // leaving that folder out.
  EXPECT_EQ(tools().append_to_doc({"a.md", "x", std::nullopt}).error().to_string(),
            "write tools are disabled: set {\"allow_write\": true} in "
            "%APPDATA%\\quillmere\\mcp.json and restart this server");
  // A call stopped at a gate does not create the write folder either.
  EXPECT_FALSE(fs::exists(vault() / "_inbox_mcp"));
}

}  // namespace
}  // namespace quillmere::testing
