// Inputs the tools meet only rarely: named pipes where a note should be, time stamps far
// beyond the year 2262.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <string>

#include "mcp/engine_tools/search_tool.hpp"
#include "mcp/engine_tools/vault_files.hpp"
#include "support/temp_dir.hpp"
#include "write_fixture.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max();

TEST(FileTime, MillisecondsNeverOverflow) {
  struct Case {
    int64_t seconds;
    long nanoseconds;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 999999999, 1999},
      {-1, 500000000, std::nullopt},
      {9223372036854775, 807000000, kMaxMs},  // exactly the largest value
      {9223372036854775, 808000000, kMaxMs},
      {10000000000000000, 0, kMaxMs},  // a second count tmpfs accepts
      {std::numeric_limits<int64_t>::max(), 999999999, kMaxMs},
  };
  for (const Case& c : cases) {
    struct stat info {};
    info.st_mtim.tv_sec = c.seconds;
    info.st_mtim.tv_nsec = c.nanoseconds;
    EXPECT_EQ(mcp::engine_tools::mtime_ms(info), c.ms) << c.seconds << " s " << c.nanoseconds;
  }
}

// Runs `call` and, should it still be blocked on the pipe after a while, unblocks it by
// opening and closing the pipe's other end, so a failing test ends instead of hanging.
template <class Call>
auto without_hanging_on(const fs::path& fifo, Call call) {
  auto pending = std::async(std::launch::async, call);
  if (pending.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "blocked on the named pipe " << fifo;
    ::close(::open(fifo.c_str(), O_WRONLY));
  }
  return pending.get();
}

class NamedPipeTest : public WriteToolsTest {
 protected:
  fs::path make_fifo(const std::string& name) {
    const fs::path fifo = vault() / name;
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
  }
};

TEST_F(NamedPipeTest, ReadDocRefusesAPipeInsteadOfWaitingForAWriter) {
  const fs::path fifo = make_fifo("pipe.md");
  auto out = without_hanging_on(fifo, [&] { return tools().read_doc({"pipe.md", 0, 4000}); });
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().to_string(), "read failed: not a regular file");

  fs::create_directory(vault() / "folder.md");
  auto folder = tools().read_doc({"folder.md", 0, 4000});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().to_string(),
            "read failed: " + std::make_error_code(std::errc::is_a_directory).message());
}

TEST_F(NamedPipeTest, SearchLinesSkipAPipeWhereTheNoteWas) {
  const fs::path fifo = make_fifo("gone.md");
  mcp::engine_tools::NoteLineCache lines(vault());
  const auto line = without_hanging_on(fifo, [&] { return lines.line_number("gone.md", 0); });
  EXPECT_EQ(line, std::nullopt);
}

TEST_F(WriteToolsTest, RememberCreatesAVaultFolderThatDoesNotExistYet) {
  fs::remove_all(vault());
  const auto reply = tools().remember({"first thought", {}});
  ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
  const std::string path = reply->structured->at("path");
  EXPECT_TRUE(fs::is_regular_file(vault() / path)) << path;
  EXPECT_TRUE(fs::is_regular_file(vault() / "_inbox_mcp" / "_mcp_audit.jsonl"));
}

}  // namespace
}  // namespace quillmere::testing
