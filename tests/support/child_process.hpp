// Runs hostile input in a forked child under a memory limit and a time limit, so that a
// crash, runaway recursion or unbounded growth fails the test instead of the test binary.
#pragma once

#include <functional>
#include <string>

namespace quillmere::testing {

struct ChildOutcome {
  bool exited = false;  // ended by returning from the body (or _exit)
  int exit_code = -1;
  int signal = 0;      // the signal that ended it, when it did not exit
  std::string output;  // what the body wrote to the pipe it was given

  bool ok() const { return exited && exit_code == 0; }
  std::string describe() const;
};

// The exit code a body returns when the machine cannot set up what it needs (the test skips).
inline constexpr int kChildCannotSetUp = 77;

// Forks; the child limits its address space to `memory_bytes`, is killed by SIGALRM after
// `seconds`, runs `body` with a write end for its report, and exits with the body's result.
ChildOutcome run_in_child(const std::function<int(int report_fd)>& body,
                          unsigned long memory_bytes = 2ul << 30, unsigned seconds = 120);

// Writes `text` whole to `fd`.
void report(int fd, const std::string& text);

}  // namespace quillmere::testing
