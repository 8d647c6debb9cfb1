// A writer and a reader in two processes on one index folder.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "index_fixture.hpp"

namespace quillmere::storage::text_index {
namespace {

using namespace testing;
using quillmere::testing::TempDir;

// Thirty commits of seven documents make 210 in the end, and every state between two commits holds
// a multiple of seven.
constexpr int kBatches = 30;
constexpr int kBatchSize = 7;

// Runs `body` in a child process; its return value is the child's exit code.
pid_t spawn(const std::function<int()>& body) {
  // The child leaves through _exit, so it never returns into the test body: its copies of the
  // parent's objects are not destroyed, and its TempDir cannot clean up a folder the parent still
  // uses.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// Blocks until the child ends. A child killed by a signal gives 100, which is apart from the codes
// 0 to 4 that the bodies here return.
int exit_code(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Each failing step has its own exit code, since the child's result reaches the parent only as
// that number.
int write_batches(const std::filesystem::path& folder) {
  auto index = Bm25Index::open_or_create(folder, true);
  if (!index) return 1;
  for (int batch = 0; batch < kBatches; ++batch) {
    for (int i = 0; i < kBatchSize; ++i) {
      auto doc = Bm25Doc{fmt::format("c_{}_{}", batch, i), "共享的词 shared words", "", ""};
      if (!index->upsert(doc)) return 2;
    }
    if (!index->commit()) return 3;
  }
  return std::move(*index).close() ? 0 : 4;
}

TEST(Bm25IndexTwoProcesses, ReaderSeesOnlyWholeCommittedBatches) {
  TempDir dir;
  { open_index(dir.path(), false); }  // the folder exists before either process starts
  pid_t writer = spawn([&] { return write_batches(dir.path()); });

  auto reader = open_index(dir.path(), false);
  size_t last = 0, searches = 0;
  bool running = true;
  int status = 0;
  while (running) {
    // With WNOHANG, waitpid gives 0 while the writer runs. The search comes after this check, so
    // the pass that notices the exit still searches once more and sees the last batch. That call
    // also reaps the child and fills status, so the child must not be waited for again.
    running = waitpid(writer, &status, WNOHANG) == 0;
    auto hits = reader.search("共享的词", 1000, {});
    ASSERT_TRUE(hits) << hits.error().to_string();
    ASSERT_EQ(hits->size() % kBatchSize, 0u) << "a half-written batch was visible";
    // The writer only adds new ids, so a later search may not find fewer.
    ASSERT_GE(hits->size(), last);
    last = hits->size();
    ++searches;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(last, size_t{kBatches * kBatchSize});
  EXPECT_EQ(reader.live_docs(), size_t{kBatches * kBatchSize});
  EXPECT_GT(searches, 1u);
}

TEST(Bm25IndexTwoProcesses, WriterInAnotherProcessLocksTheFolder) {
  TempDir dir;
  // The child reports its commit on the first pipe, then blocks on the second, which keeps its
  // writer open while the parent tries to get one.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = spawn([&] {
    auto index = Bm25Index::open_or_create(dir.path(), true);
    if (!index || !index->upsert({"c_1", "committed by the other process", "", ""}) ||
        !index->commit()) {
      return 1;
    }
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1) return 2;
    return std::move(*index).close() ? 0 : 3;
  });
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  auto start = std::chrono::steady_clock::now();
  // Four attempts with a delay of 25 ms give the 100 ms checked below and the 0.1 seconds in the
  // message.
  auto second = Bm25Index::open_or_create(dir.path(), true,
                                          {.attempts = 4, .delay = std::chrono::milliseconds(25)});
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().to_string().find("still held after 0.1 seconds"), std::string::npos)
      << second.error().to_string();
  EXPECT_GE(waited, std::chrono::milliseconds(100));

  // A reader opens and sees the commit while the other process still holds the writer.
  auto reader = open_index(dir.path(), false);
  EXPECT_EQ(search_ids(reader, "other process"), std::vector<std::string>{"c_1"});

  ASSERT_EQ(write(release[1], &byte, 1), 1);
  EXPECT_EQ(exit_code(holder), 0);
  EXPECT_TRUE(Bm25Index::open_or_create(dir.path(), true));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
}  // namespace quillmere::storage::text_index
