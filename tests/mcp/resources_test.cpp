/*
 * These tests run the MCP resource calls against real files in temporary folders. A listing
 * returns entries whose URIs a read must accept, and both sides are checked: which notes the walk
 * names, in what order and page by page, and which paths a read refuses and with what message. The
 * last test goes below the URI layer and opens a note by its vault path directly. Much of the
 * input is made of links, hidden names, odd bytes and encoded separators, because a listing and a
 * read have to agree on them.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mcp/guide.hpp"
#include "mcp/resources.hpp"
#include "mcp/vault_path.hpp"
#include "support/temp_dir.hpp"
#include "text/compact_json.hpp"

namespace quillmere::mcp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

Json list(const fs::path& vault, const Json& params = Json::object()) {
  return resources_list_result(vault, params);
}

// Turns a success into the text "<ok>", so that a success and an exact error message can be
// compared in the same way.
std::string read_error(const fs::path& vault, const std::string& uri) {
  auto r = resources_read_result(vault, Json{{"uri", uri}});
  return r ? "<ok>" : r.error().to_string();
}

TEST(Resources, PagesOfTwoHundredWithTheGuideFirst) {
  TempDir vault;
  // The zero padding makes text order equal number order, so the entry at offset 200 is n200.md.
  for (int i = 0; i < 450; ++i) write_file(vault / fmt::format("n{:03}.md", i), "x");
  Json first = list(vault.path());
  // The guide comes on top of the page of 200 notes, on the first page only. The cursor counts
  // notes, so the next one is "200" and not "201".
  EXPECT_EQ(first["resources"].size(), 201u);
  EXPECT_EQ(first["resources"][0]["uri"], "quillmere://guide");
  EXPECT_EQ(first["nextCursor"], "200");
  Json second = list(vault.path(), {{"cursor", "200"}});
  EXPECT_EQ(second["resources"].size(), 200u);
  EXPECT_EQ(second["resources"][0]["title"], "n200.md");
  EXPECT_EQ(second["nextCursor"], "400");
  Json last = list(vault.path(), {{"cursor", "400"}});
  EXPECT_EQ(last["resources"].size(), 50u);
  EXPECT_FALSE(last.contains("nextCursor"));
  // A cursor that is not a number in text form gives the first page again. The JSON number 200
  // falls under this too, since cursors are strings.
  for (const Json& cursor : {Json("abc"), Json(200), Json("")})
    EXPECT_EQ(list(vault.path(), {{"cursor", cursor}})["resources"].size(), 201u);
  // A cursor past the end gives an empty page without the guide, not an error.
  EXPECT_TRUE(list(vault.path(), {{"cursor", "5000"}})["resources"].empty());
  // A vault folder that does not exist still lists the guide.
  EXPECT_EQ(list(vault / "missing")["resources"].size(), 1u);
}

// Whole relative paths are compared by byte: capitals come before small letters, and '-' (0x2D),
// '.' (0x2E) and '/' (0x2F) put a-b.md before a.md before a/b.md. Extensions match in either case.
// A note below eight folders is listed, one below nine is not.
TEST(Resources, WalkFiltersAndOrder) {
  TempDir vault;
  for (const char* note : {"B.md", "a.md", "a/b.md", "a-b.md", "NOTE.MD", "x.markdown", "x.txt",
                           "x.pdf", "~$x.md", ".hidden.md", ".obsidian/w.md", ".inbox/i.md",
                           "1/2/3/4/5/6/7/8/deep8.md", "1/2/3/4/5/6/7/8/9/deep9.md"})
    write_file(vault / note, "x");
  std::vector<std::string> titles;
  const Json listed = list(vault.path());
  for (const Json& e : listed["resources"]) titles.push_back(e["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Quillmere agent guide", "1/2/3/4/5/6/7/8/deep8.md",
                                              "B.md", "NOTE.MD", "a-b.md", "a.md", "a/b.md",
                                              "x.markdown", "x.txt"}));
}

// Links are never followed by a read, so the listing names none of what lies behind them:
// neither a link to a folder (inside the vault or out of it, "/" included) nor a link to a
// note; and every listed note can be read.
TEST(Resources, ListingSkipsLinksAndListsOnlyWhatReadsServe) {
  // The vault is a subfolder here, so that the outside folder can sit next to it and be the target
  // of a link.
  TempDir root;
  const fs::path vault = root / "vault";
  write_file(vault / "kept/n.md", "x");
  write_file(root / "outside/secret.md", "secret");
  fs::create_directory_symlink(root / "outside", vault / "outlink");
  fs::create_directory_symlink("/", vault / "rootlink");
  fs::create_directory_symlink(vault / "kept", vault / "inlink");
  fs::create_symlink(vault / "kept/n.md", vault / "filelink.md");
  fs::create_directories(vault / "odd");
  // A read takes a backslash as a folder separator, so this name could not be opened again from
  // its URI.
  write_file(vault / "odd" / "back\\slash.md", "x");
  // The byte 0xFF is not valid UTF-8, and a URI that decodes to it is refused by a read.
  write_file(vault / "odd" / "bad\xFF.md", "x");

  const Json listed = list(vault);
  std::vector<std::string> titles;
  for (const Json& e : listed["resources"]) {
    titles.push_back(e["title"]);
    // Each listed note goes back through a read, which ties the filters of the walk to the checks
    // of the read.
    if (e["uri"] != "quillmere://guide") EXPECT_EQ(read_error(vault, e["uri"]), "<ok>") << e["uri"];
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Quillmere agent guide", "kept/n.md"}));
}

TEST(Resources, EncodedUrisRoundTrip) {
  TempDir vault;
  write_file(vault / "日记/a b.md", "hello");
  write_file(vault / "a+b.md", "plus");
  // Index 0 is the guide and index 1 is a+b.md, because 'a' sorts before the first byte of 日.
  const Json entry = list(vault.path())["resources"][2];
  EXPECT_EQ(
      text::to_compact_json(entry),
      R"({"mimeType":"text/markdown","name":"a b.md","title":"日记/a b.md","uri":"quillmere://doc/%E6%97%A5%E8%AE%B0/a%20b.md"})");
  auto read = resources_read_result(vault.path(), {{"uri", entry["uri"]}});
  ASSERT_TRUE(read);
  EXPECT_EQ(
      text::to_compact_json(*read),
      R"({"contents":[{"mimeType":"text/markdown","text":"hello","uri":"quillmere://doc/%E6%97%A5%E8%AE%B0/a%20b.md"}]})");
  // A plus sign in the path stands for itself. Decoding it to a space, as form data does, would
  // look for "a b.md".
  EXPECT_EQ(read_error(vault.path(), "quillmere://doc/a+b.md"), "<ok>");
}

TEST(Resources, ReadFailures) {
  TempDir root;
  const fs::path vault = root / "vault";
  write_file(vault / "ok.md", "x");
  write_file(vault / ".obsidian/token.json.md", "secret");
  write_file(vault / ".git/config.md", "secret");
  write_file(root / "outside/secret.md", "secret");
  // This sibling's name begins with the vault's own name, so a plain text prefix comparison of the
  // two paths would take it for a folder inside.
  write_file(root / "vault2/n.md", "x");
  fs::create_directory_symlink(root / "outside", vault / "linked");
  fs::create_directory_symlink(vault / ".git", vault / "gitlink");

  const std::string bad = "unsupported URI: x (expected quillmere://doc/... or quillmere://guide)";
  EXPECT_EQ(read_error(vault, "x"), bad);
  // A missing uri is handled as an empty one, which leaves two spaces in the message.
  EXPECT_EQ(text::to_compact_json(resources_read_result(vault, Json::object()).error().to_string()),
            "\"unsupported URI:  (expected quillmere://doc/... or quillmere://guide)\"");
  // The first URI ends in the middle of an escape. The second has a complete escape, but its byte
  // is not UTF-8.
  EXPECT_EQ(read_error(vault, "quillmere://doc/a%2"), "could not decode the URI");
  EXPECT_EQ(read_error(vault, "quillmere://doc/%FF.md"), "could not decode the URI");
  EXPECT_EQ(read_error(vault, "quillmere://doc/"), "path must not be empty");
  // The path is trimmed after decoding, so an encoded space alone counts as empty.
  EXPECT_EQ(read_error(vault, "quillmere://doc/%20"), "path must not be empty");
  EXPECT_EQ(read_error(vault, "quillmere://doc/../x.md"),
            "paths must not contain `..` (escaping the vault is not allowed)");
  EXPECT_EQ(read_error(vault, "quillmere://doc/C:/x.md"),
            "only relative paths inside the vault are accepted (absolute paths are rejected)");
  // The checks see the decoded path: %2F becomes a leading slash and makes it absolute.
  EXPECT_EQ(read_error(vault, "quillmere://doc/%2Fx.md"),
            "only relative paths inside the vault are accepted");
  const std::string link =
      "path goes through a symbolic link and was rejected (reads never follow links inside "
      "the vault)";
  EXPECT_EQ(read_error(vault, "quillmere://doc/linked/secret.md"), link);
  EXPECT_EQ(read_error(vault, "quillmere://doc/..%2Fvault2/n.md"),
            "paths must not contain `..` (escaping the vault is not allowed)");
  const std::string hidden =
      "paths inside hidden folders or files (names beginning with \".\") are not served";
  EXPECT_EQ(read_error(vault, "quillmere://doc/.obsidian/token.json.md"), hidden);
  // The name gitlink has no leading dot, so it is the link check that stops this path.
  EXPECT_EQ(read_error(vault, "quillmere://doc/gitlink/config.md"), link);
  EXPECT_TRUE(read_error(vault, "quillmere://doc/missing.md")
                  .starts_with("file does not exist or is not readable: "));
  // A link is refused as the last part of a path as well as in the middle.
  EXPECT_EQ(read_error(vault, "quillmere://doc/linked"), link);
  // A folder passes the path checks and fails at the read step, hence another message than for a
  // missing file.
  fs::create_directory(vault / "folder");
  EXPECT_TRUE(read_error(vault, "quillmere://doc/folder").starts_with("read failed: "));
  write_file(vault / "bin.md", "\xFF\xFE");
  EXPECT_EQ(read_error(vault, "quillmere://doc/bin.md"),
            "read failed: stream did not contain valid UTF-8");
  EXPECT_TRUE(read_error(root / "nope", "quillmere://doc/ok.md")
                  .starts_with("vault root is not accessible: "));
}

TEST(Resources, LongNotesAreCutAndTheGuideIsWhole) {
  TempDir vault;
  std::string long_note;
  // Each character takes three bytes. The limit counts characters, so 200000 of the 250000 remain,
  // which is 600000 bytes.
  for (int i = 0; i < 250000; ++i) long_note += "字";
  write_file(vault / "long.md", long_note);
  auto read = resources_read_result(vault.path(), {{"uri", "quillmere://doc/long.md"}});
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["contents"][0]["text"].get<std::string>().size(), 200000u * 3);

  // The guide does not come from the vault, so a missing root does not matter, and its text is
  // returned uncut.
  auto guide = resources_read_result(vault / "missing", {{"uri", "quillmere://guide"}});
  ASSERT_TRUE(guide);
  EXPECT_EQ((*guide)["contents"][0]["text"], std::string(agent_guide()));
  EXPECT_TRUE(agent_guide().starts_with("# Quillmere — Agent 使用约定\n"));
  EXPECT_TRUE(agent_guide().ends_with("\n"));
  EXPECT_EQ(
      text::to_compact_json(resource_templates_result()),
      R"j({"resourceTemplates":[{"description":"Read a note by its path inside the vault (Markdown / txt)","mimeType":"text/markdown","name":"vault-doc","title":"Knowledge base note","uriTemplate":"quillmere://doc/{path}"}]})j");
}

TEST(VaultPath, OpensInsideTheVault) {
  TempDir vault;
  write_file(vault / "notes/a.md", "x");
  // Outer spaces are trimmed, "./" is dropped and the backslash separates folders, so this means
  // notes/a.md.
  auto opened = open_vault_note(vault.path(), " ./notes\\a.md ");
  ASSERT_TRUE(opened) << opened.error().to_string();
  struct stat expected {};
  ASSERT_EQ(::stat((vault / "notes/a.md").c_str(), &expected), 0);
  // Equal inode numbers show that the opened file is the expected one, whatever spelling led to
  // it.
  EXPECT_EQ(opened->info.st_ino, expected.st_ino);
  EXPECT_EQ(open_vault_note(vault.path(), "/etc/passwd").error().to_string(),
            "only relative paths inside the vault are accepted");
  EXPECT_EQ(open_vault_note(vault.path(), "notes/../../x").error().to_string(),
            "paths must not contain `..` (escaping the vault is not allowed)");
  // A NUL would end the name early and serve the note before it.
  EXPECT_EQ(open_vault_note(vault.path(), std::string("notes/a.md\0.txt", 15)).error().to_string(),
            "path must not contain NUL characters");
  // The %00 is decoded before the path is checked, so the URI form meets the same refusal.
  EXPECT_EQ(read_error(vault.path(), "quillmere://doc/notes/a.md%00.txt"),
            "path must not contain NUL characters");
}

}  // namespace
}  // namespace quillmere::mcp
