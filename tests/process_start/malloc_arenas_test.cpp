// Every executable keeps glibc to two malloc arenas unless the user set a limit: the test
// binary itself is such an executable.
#include <gtest/gtest.h>
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/self_rerun.hpp"

namespace {

constexpr const char* kExpectedArenas = "QUILLMERE_TEST_EXPECTED_ARENAS";

// The arenas in use once eight threads have each allocated while all are alive.
size_t arenas_after_eight_threads() {
  std::barrier all_allocated(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&all_allocated] {
      void* block = std::malloc(4096);
      all_allocated.arrive_and_wait();
      std::free(block);
    });
  }
  for (auto& thread : threads) thread.join();
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  std::fclose(out);
  size_t heaps = 0;
  for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos;) {
    rest.remove_prefix(rest.find("<heap nr=") + 1);
    ++heaps;
  }
  std::free(text);
  return heaps;
}

// glibc does not always give each new thread an arena of its own, so only the limit is sure.
TEST(MallocArenas, ProcessRunsWithTheExpectedArenaLimit) {
  const char* expected = std::getenv(kExpectedArenas);
  EXPECT_LE(arenas_after_eight_threads(), expected != nullptr ? std::stoul(expected) : 2u);
}

// A user's limit below ours holds: replaced by ours, eight threads would get a second arena.
TEST(MallocArenas, LimitTheUserSetIsKept) {
  EXPECT_EQ(quillmere::testing::rerun_test_with_env(
                "MallocArenas.ProcessRunsWithTheExpectedArenaLimit",
                {"MALLOC_ARENA_MAX=1", std::string(kExpectedArenas) + "=1"}),
            0);
}

}  // namespace
