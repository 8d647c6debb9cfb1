// Two writer processes and a reader process on one database file at the same time: no
// reader sees a half-written state, and nobody fails with "database is locked".
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <stdexcept>

#include "fixture.hpp"

namespace quillmere::storage::sqlite::test {
namespace {

constexpr int kChunks = 8;
constexpr int kGenerations = 150;

std::vector<ChunkInsert> generation(const DocumentUpsert& doc, int g) {
  std::vector<ChunkInsert> chunks;
  for (int i = 0; i < kChunks; ++i) {
    chunks.push_back(make_chunk(doc, i, "g" + std::to_string(g) + " chunk " + std::to_string(i)));
  }
  return chunks;
}

// A pipe on which the reader tells both writers that it has started reading.
struct StartSignal {
  int fds[2] = {-1, -1};
  StartSignal() {
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  }
  ~StartSignal() {
    close(fds[0]);
    close(fds[1]);
  }
  void wait() const {
    char byte = 0;
    (void)!read(fds[0], &byte, 1);
  }
  void release(int waiters) const {
    for (int i = 0; i < waiters; ++i) (void)!write(fds[1], "x", 1);
  }
};

// Runs `body` in a child process; the child's exit code is 0 when it returns true.
pid_t spawn(const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    bool passed = false;
    try {
      passed = body();
    } catch (...) {
    }
    std::fflush(stderr);
    _exit(passed ? 0 : 1);
  }
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reports a failed step from inside a child.
template <class T>
bool passed(const Result<T>& result, const char* what) {
  if (result) return true;
  std::fprintf(stderr, "%s: %s\n", what, result.error().to_string().c_str());
  return false;
}

TEST(TwoProcesses, WritersAndAReaderShareOneFileSafely) {
  testing::TempDir dir;
  auto path = dir / "rag.sqlite";
  auto shared = make_document("shared.md");
  auto other = make_document("other.md");
  std::string session;
  {
    auto pool = ok(connect(path));
    ok(upsert_document(pool, shared));
    ok(upsert_document(pool, other));
    ok(insert_chunks(pool, generation(shared, 0)));
    session = ok(create_session(pool, "busy", "all"));
  }
  StartSignal started;

  // Replaces all chunks of the shared document, one generation per transaction.
  pid_t writer = spawn([&] {
    auto pool = connect(path);
    if (!passed(pool, "writer open")) return false;
    started.wait();
    for (int g = 1; g <= kGenerations; ++g) {
      auto chunks = generation(shared, g);
      if (!passed(replace_chunks(*pool, shared.doc_id, chunks, g % 3 == 0), "replace"))
        return false;
      std::vector<std::string> ids;
      for (const auto& c : chunks) ids.push_back(c.chunk_id);
      if (!passed(mark_chunks_indexed(*pool, ids), "mark indexed")) return false;
    }
    return true;
  });
  // A second writer on other tables and rows, contending for the same write lock.
  pid_t second_writer = spawn([&] {
    auto pool = connect(path);
    if (!passed(pool, "second writer open")) return false;
    started.wait();
    for (int g = 1; g <= kGenerations; ++g) {
      if (!passed(replace_chunks(*pool, other.doc_id, generation(other, g), true), "replace other"))
        return false;
      if (!passed(insert_message(*pool, new_uuid_v4(), session, "user", "q", std::nullopt,
                                 std::nullopt),
                  "message"))
        return false;
    }
    return true;
  });
  // Reads the shared document until the last generation shows; every read must show one
  // whole generation.
  pid_t reader = spawn([&] {
    auto pool = connect_read_only(path);
    if (!passed(pool, "reader open")) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::set<std::string> seen;
    while (std::chrono::steady_clock::now() < deadline) {
      auto rows = document_chunks(*pool, shared.doc_id);
      if (!passed(rows, "read")) return false;
      if (rows->size() != kChunks) {
        std::fprintf(stderr, "saw %zu active chunks\n", rows->size());
        return false;
      }
      std::string gen =
          rows->at(0).chunk.chunk_text.substr(0, rows->at(0).chunk.chunk_text.find(' '));
      for (int i = 0; i < kChunks; ++i) {
        const auto& text = rows->at(static_cast<size_t>(i)).chunk.chunk_text;
        if (text != gen + " chunk " + std::to_string(i)) {
          std::fprintf(stderr, "mixed generations: %s in %s\n", text.c_str(), gen.c_str());
          return false;
        }
      }
      if (seen.empty()) started.release(2);
      seen.insert(gen);
      if (!passed(stats(*pool), "stats")) return false;
      if (gen == "g" + std::to_string(kGenerations)) return seen.size() > 1;
    }
    std::fprintf(stderr, "the last generation never showed\n");
    return false;
  });

  EXPECT_EQ(exit_code(writer), 0);
  EXPECT_EQ(exit_code(second_writer), 0);
  EXPECT_EQ(exit_code(reader), 0);

  auto pool = ok(connect(path));
  EXPECT_EQ(ok(count_active_chunks(pool, shared.doc_id)), kChunks);
  EXPECT_EQ(ok(get_session(pool, session))->message_count, kGenerations);
  EXPECT_EQ(ok(stats(pool)).indexed, kChunks);
}

}  // namespace
}  // namespace quillmere::storage::sqlite::test
