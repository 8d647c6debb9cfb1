// The write tools on a vault whose disk is full: every write lands whole or leaves the vault
// exactly as it was, and says which.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/config.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// is found twice in "aaa". A piece that does not occur gives 0.
size_t occurrences(const std::string& text, const std::string& piece) {
  size_t found = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++found;
  return found;
}

TEST(FullDiskWrites, AFailedWriteLeavesEveryFileAsItWas_andARetryWritesTheTextOnce) {
  SmallFileSystem disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.unavailable();
  const fs::path vault = disk.path() / "vault";
  const std::string inbox_note(115, 'i');
  const std::string user_note = "# A\n\nthe user's own note, 34 B.\n";
  write_file(vault / "_inbox_mcp" / "log.md", inbox_note);
  write_file(vault / "notes" / "a.md", user_note);

  mcp::McpSettings settings;
  settings.allow_write = true;
  settings.ingest_after_write = false;
  // notes/a.md lies outside the inbox folder, so its folder has to be listed here for
  // append_to_doc to get as far as the disk.
  settings.write_allow_paths = {"notes"};
  settings.max_write_bytes = 64 * 1024;
  config::Config config;
  config.vault_path = vault;
  config.sqlite_path = disk.path() / "data" / "rag.sqlite";
  mcp::EngineTools tools(config, mcp::McpSettings::validated(settings), std::nullopt, std::nullopt);

  ASSERT_GT(disk.fill(), 0u);
  // The text is 6024 bytes, longer than a common 4096-byte block, because a short one could still
  // fit into the unused end of log.md's last block on a full disk. Its closing words serve as a
  // marker that is counted after the retry.
  const std::string text = std::string(6000, 'w') + " end of the agent's text";
  auto note = tools.append_note({.path = "log.md", .text = text});
  ASSERT_FALSE(note.has_value());
  EXPECT_THAT(note.error().to_string(), AllOf(HasSubstr("append failed: No space left on device"),
                                              HasSubstr("the note was left exactly as it was")));
  // The error text alone would not reveal a half-written tail, so the whole content is compared.
  EXPECT_EQ(read_file(vault / "_inbox_mcp" / "log.md"), inbox_note);

  auto doc = tools.append_to_doc({.path = "notes/a.md", .text = text});
  ASSERT_FALSE(doc.has_value());
  EXPECT_THAT(doc.error().to_string(), HasSubstr("the note was left exactly as it was"));
  EXPECT_EQ(read_file(vault / "notes" / "a.md"), user_note);

  auto remembered = tools.remember({.text = text, .tags = {}});
  ASSERT_FALSE(remembered.has_value());
  EXPECT_THAT(
      remembered.error().to_string(),
      AllOf(HasSubstr("write failed: No space left on device"), HasSubstr("no note was created")));
  std::vector<std::string> inbox;
  for (const auto& entry : fs::directory_iterator(vault / "_inbox_mcp"))
    inbox.push_back(entry.path().filename().string());
  // Listing the folder also catches an empty, partial or temporary file that a failed remember
  // might leave beside log.md.
  EXPECT_THAT(inbox, ::testing::ElementsAre("log.md"));

  disk.free_filler();
  auto retried = tools.append_note({.path = "log.md", .text = text});
  ASSERT_TRUE(retried.has_value()) << retried.error().to_string();
  const std::string after = read_file(vault / "_inbox_mcp" / "log.md");
  EXPECT_TRUE(after.starts_with(inbox_note));
  // The retry uses the same text, so a count of 2 would mean that the failed attempt had left its
  // copy behind.
  EXPECT_EQ(occurrences(after, "end of the agent's text"), 1u);
  ASSERT_TRUE(tools.remember({.text = text, .tags = {}}).has_value());
}

}  // namespace
}  // namespace quillmere::testing
