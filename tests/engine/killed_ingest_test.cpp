// An ingest process killed with SIGKILL while it indexes: its run is "running" for every
// reader while the process lives, and "interrupted" once no process holds it, without
// waiting for the next ingest.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "support/engine_folder.hpp"

namespace quillmere::engine {
namespace {

using testing::EngineFolder;

std::string last_run_status(const EnginePtr& engine) {
  auto status = engine->status();
  if (!status || !status->last_ingest) return "(none)";
  return status->last_ingest->status;
}

TEST(KilledIngest, ItsRunIsRunningWhileTheProcessIndexes_andInterruptedOnceItIsGone) {
  EngineFolder folder;
  for (int i = 0; i < 40; ++i)
    folder.note(fmt::format("n{:02}.md", i), fmt::format("# Note {}\n\nmarker{} 笔记\n", i, i));

  // The child reports the first index record, then stops there until it is killed. Nothing
  // is opened in this process before the fork.
  int indexing[2];
  ASSERT_EQ(::pipe(indexing), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(indexing[0]);
    auto engine = Engine::connect(folder.config());
    if (!engine) ::_exit(2);
    (void)(*engine)->ingest([&](IngestProgress p) {
      if (p.phase != ingestion::IngestPhase::Index) return;
      char byte = 'i';
      (void)!::write(indexing[1], &byte, 1);
      ::pause();
    });
    ::_exit(3);
  }
  ::close(indexing[1]);
  char byte = 0;
  ASSERT_EQ(::read(indexing[0], &byte, 1), 1);
  ::close(indexing[0]);

  auto reader = folder.open_read_only();
  auto writer = folder.connect();
  EXPECT_EQ(last_run_status(reader), "running");
  EXPECT_EQ(last_run_status(writer), "running");

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(last_run_status(reader), "interrupted");
  EXPECT_EQ(last_run_status(writer), "interrupted");
  // Recorded, so an engine opened later reads it so too.
  writer.reset();
  EXPECT_EQ(last_run_status(folder.connect()), "interrupted");
}

}  // namespace
}  // namespace quillmere::engine
