// Two processes on one data folder: this test binary starts itself again as an ingesting
// writer while the parent reads through a read-only engine.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "support/engine_folder.hpp"

// POSIX leaves the declaration of this variable to the program; spawn_child copies its entries.
extern char** environ;

namespace quillmere::engine {
namespace {

namespace fs = std::filesystem;
// Does two jobs: its presence marks the process as the child, and its value is the path of the
// vault to ingest.
constexpr const char* kChildEnv = "QUILLMERE_ENGINE_TEST_CHILD_VAULT";

// The child rebuilds its configuration from the vault path alone, with "data" beside the vault.
// The paths must name the files that the parent's EngineFolder uses, or the reader would never see
// the child's 80 documents.
config::Config config_for(const fs::path& vault, const fs::path& data) {
  config::Config config;
  config.vault_path = vault;
  config.sqlite_path = data / "rag.sqlite";
  config.vector_table_path = data / "vectors";
  config.text_index_path = data / "text_index";
  config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  return config;
}

// Runs only as the child: ingests the vault named in the environment.
TEST(EngineTwoProcesses, ChildIngest) {
  const char* vault = std::getenv(kChildEnv);
  if (!vault) GTEST_SKIP() << "runs only as the child of ReaderBesideAnIngestingWriter";
  const fs::path vault_path(vault);
  auto engine = Engine::connect(config_for(vault_path, vault_path.parent_path() / "data"));
  ASSERT_TRUE(engine.has_value()) << engine.error().to_string();
  auto report = (*engine)->ingest({});
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
}

// Starts this same binary with a filter for ChildIngest and the parent's environment plus one
// entry. The strings behind argv and envp must outlive the posix_spawn call, and both arrays end
// in a null pointer. Returns -1 when the start fails.
pid_t spawn_child(const fs::path& vault) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=EngineTwoProcesses.ChildIngest";
  std::string env_entry = fmt::format("{}={}", kChildEnv, vault.string());
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(env_entry.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

TEST(EngineTwoProcesses, ReaderBesideAnIngestingWriter) {
  // Keeps a child from starting children of its own.
  if (std::getenv(kChildEnv)) GTEST_SKIP();
  testing::EngineFolder folder;
  for (int i = 0; i < 80; ++i) {
    folder.note(fmt::format("n{:02}.md", i),
                fmt::format("# Note {}\n\nThe marker{} paragraph talks about gardens, rivers and "
                            "the search index of note {}.\n\n## More\n\n知识库 笔记 {}\n",
                            i, i, i, i));
  }
  // The engine isn't kept, which leaves the writer's place free for the child.
  ASSERT_TRUE(folder.connect());  // creates the database with its schema
  auto reader = folder.open_read_only();
  ASSERT_TRUE(reader);

  const pid_t child = spawn_child(folder.vault());
  ASSERT_GT(child, 0);
  std::int64_t last_indexed = 0;
  int reads = 0;
  int status_code = 0;
  // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, so the
  // reader is exercised for just as long as the writer works.
  while (waitpid(child, &status_code, WNOHANG) == 0) {
    auto status = reader->status();
    ASSERT_TRUE(status.has_value()) << status.error().to_string();
    EXPECT_GE(status->indexed, last_indexed) << "indexed chunks never go back";
    last_indexed = status->indexed;
    auto found = reader->search({.query = "marker7 gardens rivers"});
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    auto report = reader->doctor();
    ASSERT_TRUE(report.has_value()) << report.error().to_string();
    // Other findings are tolerated while the ingest is under way; the failure count is checked
    // only after the child has ended.
    for (const auto& line : report->checks) {
      EXPECT_EQ(line.detail.find("database is locked"), std::string::npos) << line.detail;
    }
    ++reads;
  }
  // The exit code means something only after a normal exit, not after a signal.
  ASSERT_TRUE(WIFEXITED(status_code));
  EXPECT_EQ(WEXITSTATUS(status_code), 0) << "the ingesting child failed";
  EXPECT_GT(reads, 0);

  // The reader opened before the ingest must see its final state without being reopened.
  auto final_status = reader->status();
  ASSERT_TRUE(final_status.has_value());
  EXPECT_EQ(final_status->documents, 80);
  EXPECT_EQ(final_status->indexed, final_status->chunks);
  EXPECT_EQ(final_status->last_ingest->status, "success");
  auto found = reader->search({.query = "marker7 gardens rivers"});
  ASSERT_TRUE(found.has_value()) << found.error().to_string();
  EXPECT_FALSE(found->candidates.empty());
  auto report = reader->doctor();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->failures, 0u) << doctor::to_json(*report).dump();
}

}  // namespace
}  // namespace quillmere::engine
