// The openers: what reaches the system's opener, and what is refused before it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "command_fixture.hpp"

namespace quillmere::testing {
namespace {

// Checks which links and paths the open and reveal commands hand to the system's opener, and which
// they refuse without calling it. SetUp fills the vault with a note, files that could be run and a
// link leading outside, and only then starts the state. The app of the fixture records each call
// to the opener, so a test can compare both the reply and what was opened. Its opener_failure
// makes the opener itself fail, which must read differently from a refusal.
class OpenerTest : public CommandTest {
 protected:
  void SetUp() override {
    write_file(vault() / "notes" / "a b.md", "# A\n");
    write_file(vault() / "run.sh", "#!/bin/sh\n");
    write_file(vault() / "tool", "#!/bin/sh\n");
    // The file has no extension, so the executable bit is what sets it apart from a harmless
    // document.
    chmod((vault() / "tool").c_str(), 0755);
    write_file(vault() / "app.desktop", "[Desktop Entry]\n");
    write_file(outside_ / "secret.md", "x");
    // The path link/secret.md lies in the vault by its text, but its real target does not.
    // Comparing path texts alone would let it through.
    std::filesystem::create_directory_symlink(outside_.path(), vault() / "link");
    start(ready_settings());
  }
  std::filesystem::path outside() const { return outside_.path(); }

 private:
  TempDir outside_;  // neither the vault, the data folder nor the home folder
};

TEST_F(OpenerTest, OnlySourcesOfTheKnowledgeBaseReachTheOpener) {
  const std::string note = (vault() / "notes" / "a b.md").string();
  struct Case {
    std::string uri;
    std::string opened;  // the opener's argument, or empty when refused
  };
  // Surrounding spaces are dropped and an obsidian link is passed on with its escapes untouched,
  // while a file link is decoded, so %20 becomes the space in "a b.md". A relative path is taken
  // from the vault and reaches the opener as an absolute one.
  const Case cases[] = {
      {"  obsidian://open?file=notes%2Fa%20b.md ", "obsidian://open?file=notes%2Fa%20b.md"},
      {"OBSIDIAN://open?file=x", "OBSIDIAN://open?file=x"},
      {note, note},
      {"notes/a b.md", note},
      {"file://" + vault().string() + "/notes/a%20b.md", note},
      {"javascript:alert(1)", ""},
      {"smb://server/share/x.md", ""},
      {"http://example.com/", ""},
      {"https://example.com/", ""},
      {"data:text/html,<b>", ""},
      {"notes/../../" + outside().filename().string() + "/secret.md", ""},
      {(outside() / "secret.md").string(), ""},
      {"file://" + (outside() / "secret.md").string(), ""},
      {"link/secret.md", ""},
      {"file://server/share/x.md", ""},
      {"run.sh", ""},
      {"tool", ""},
      {"app.desktop", ""},
      {"obsidian://open?file=x\nrm", ""},
  };
  for (const auto& c : cases) {
    // A new app for each case starts with an empty call list, so what an earlier case opened
    // cannot be counted here.
    app = std::make_unique<CommandApp>(*state);
    auto reply = call("open_source", {{"uri", c.uri}});
    if (c.opened.empty()) {
      ASSERT_FALSE(reply) << c.uri;
      EXPECT_TRUE(reply.error().to_string().starts_with("open failed: refused: "))
          << reply.error().to_string();
      // The refusal must come before the opener runs, not from it.
      EXPECT_TRUE(app->calls().empty()) << c.uri;
    } else {
      ASSERT_TRUE(reply) << c.uri << ": " << reply.error().to_string();
      EXPECT_EQ(app->calls(), std::vector<std::string>{"open " + c.opened}) << c.uri;
    }
  }
  // A blank link has a message of its own, without the "open failed" prefix.
  EXPECT_EQ(refused("open_source", {{"uri", "   "}}), "this source has no link to open");
}

TEST_F(OpenerTest, RevealShowsFilesInsideTheRootsOnly) {
  EXPECT_EQ(*call("reveal_path", {{"path", " notes/a b.md "}}), "null");
  // This file lies outside the vault, yet it may be shown because the application's own folder is
  // a root too.
  write_file(home() / "mcp.json", "{}");
  EXPECT_EQ(*call("reveal_path", {{"path", (home() / "mcp.json").string()}}), "null");
  // A missing file inside the vault is reported as missing, not as refused, and the path is shown
  // without its spaces.
  EXPECT_EQ(refused("reveal_path", {{"path", " missing.md "}}), "file does not exist: missing.md");
  EXPECT_TRUE(refused("reveal_path", {{"path", "link/secret.md"}})
                  .starts_with("could not reveal the file: refused: "));
  EXPECT_TRUE(refused("reveal_path", {{"path", "/etc/passwd"}})
                  .starts_with("could not reveal the file: refused: "));
  EXPECT_TRUE(refused("reveal_path", {{"path", (outside() / "secret.md").string()}})
                  .starts_with("could not reveal the file: refused: "));
  // The failure stays set, so it also meets the open_source call below. Each command puts its own
  // prefix before the opener's message.
  app->opener_failure = "no file manager";
  EXPECT_EQ(refused("reveal_path", {{"path", "notes/a b.md"}}),
            "could not reveal the file: no file manager");
  EXPECT_EQ(refused("open_source", {{"uri", "obsidian://x"}}), "open failed: no file manager");
}

TEST_F(OpenerTest, TheAgentServerFileNotYetWrittenOpensItsFolder) {
  const auto fresh = config_store::AppPaths::from_root(home() / "fresh");
  // The new state comes first and the app is then built over it, so the commands see paths whose
  // folders do not exist yet.
  state = std::make_unique<desktop::DesktopState>(
      fresh, ready_settings(), std::vector<std::filesystem::path>{}, &credentials);
  app = std::make_unique<CommandApp>(*state);
  EXPECT_EQ(*call("reveal_path", {{"path", (fresh.config_dir / "mcp.json").string()}}), "null");
  // Revealing the missing file creates its folder and opens that instead.
  EXPECT_TRUE(std::filesystem::is_directory(fresh.config_dir));
  EXPECT_EQ(app->calls(), std::vector<std::string>{"open " + fresh.config_dir.string()});
  // Only mcp.json gets this treatment: another missing name in the same folder, which exists by
  // now, is still refused.
  EXPECT_EQ(refused("reveal_path", {{"path", (fresh.config_dir / "other.json").string()}}),
            "file does not exist: " + (fresh.config_dir / "other.json").string());
}

TEST_F(OpenerTest, OpenDataDirCreatesTheFolderFirst) {
  auto settings = ready_settings();
  // Neither of the two folder levels exists, so the command has to create both before it opens the
  // inner one.
  settings.data_dir_override = (home() / "new" / "data").string();
  start(settings);
  EXPECT_EQ(*call("open_data_dir"), "null");
  EXPECT_TRUE(std::filesystem::is_directory(home() / "new" / "data"));
  EXPECT_EQ(app->calls(), std::vector<std::string>{"open " + (home() / "new" / "data").string()});
}

}  // namespace
}  // namespace quillmere::testing
