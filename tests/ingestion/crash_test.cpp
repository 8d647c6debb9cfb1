// An ingest process killed in the middle of its run: the next ingest must leave every note
// present with its current content, and no duplicate or stale chunk.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace quillmere::ingestion::test {
namespace {

struct KillPoint {
  IngestPhase phase;
  uint64_t after_records;  // records of that phase seen before the kill is asked for
};

class CrashTest : public VaultTest {
 protected:
  // Runs an ingest in a child process and kills it (SIGKILL) as soon as it has sent the
  // chosen progress record; the child keeps working until the signal lands. Nothing may be
  // opened in this process before the fork.
  bool ingest_and_kill(KillPoint point) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      auto pool = sql::connect(config_.sqlite_path);
      if (!pool) ::_exit(2);
      auto stores = SearchStores::open(config_);
      uint64_t seen = 0;
      auto done = ingest(config_, *pool, stores, [&](IngestProgress p) {
        if (p.phase == point.phase && ++seen == point.after_records) {
          char signal_byte = 'k';
          (void)!::write(fds[1], &signal_byte, 1);
        }
      });
      ::_exit(done ? 0 : 3);
    }
    ::close(fds[1]);
    char signal_byte = 0;
    bool asked = ::read(fds[0], &signal_byte, 1) == 1;
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return asked && WIFSIGNALED(status);
  }

  void edit(const testing::GeneratedNote& note, std::string_view addition) {
    write_note(note.rel_path, note.text + std::string(addition));
  }
};

TEST_F(CrashTest, KilledIngestsAreCompletedByTheNextRun) {
  auto notes = testing::generate_vault(150, 12);
  write_notes(notes);

  // Killed while writing notes, then some notes change, one of them already written.
  EXPECT_TRUE(ingest_and_kill({IngestPhase::Ingest, 60}));
  for (size_t i : {0, 1, 100}) edit(notes[i], "\n\nEdited after the first crash.\n");
  remove_note(notes[2].rel_path);

  // Killed between the indexer's batches, then a note it had indexed changes.
  EXPECT_TRUE(ingest_and_kill({IngestPhase::Index, 3}));
  edit(notes[0], "\n\nEdited after the second crash.\n");
  move_note(notes[3].rel_path, "moved/after-crash.md");

  auto report = run_ingest();
  EXPECT_TRUE(report.pipeline.errors.empty());
  EXPECT_EQ(report.index.failed, 0u);
  for (size_t i = 0; i < notes.size(); ++i) {
    if (i != 2 && i != 3) expect_current(notes[i].rel_path);
  }
  expect_current("moved/after-crash.md");
  EXPECT_EQ(document(notes[3].rel_path)->lifecycle, domain::Lifecycle::Archived);
  // The deleted note may have been written before it went, or never.
  auto deleted = document(notes[2].rel_path);
  EXPECT_TRUE(!deleted || deleted->lifecycle == domain::Lifecycle::Archived);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE lifecycle = 'active'"),
            static_cast<int64_t>(notes.size() - 1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks c JOIN documents d USING (doc_id) WHERE "
                  "c.lifecycle = 'active' AND d.lifecycle != 'active'"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE lifecycle = 'active' AND "
                  "index_status != 'indexed'"),
            0);
  expect_stores_match();
  // A run is closed only when its indexing is done too: both killed runs were marked
  // interrupted by the next one, which closed its own. None stays running.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_runs WHERE status = 'interrupted' AND "
                  "finished_at IS NULL"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_runs WHERE status = 'running'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_runs WHERE status = 'success'"), 1);
}

}  // namespace
}  // namespace quillmere::ingestion::test
