/*
 * Runs a function in a forked child and gathers its report and the way it ended. The parent closes
 * its copy of the write end, reads until end of file and then reaps the child; waiting first could
 * block both sides once a long report fills the pipe. A failed pipe or fork returns the default
 * outcome, which is not ok.
 */
#include "support/child_process.hpp"

#include "support/sanitizers.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

namespace quillmere::testing {

std::string ChildOutcome::describe() const {
  if (exited) return "exit code " + std::to_string(exit_code) + ", output: " + output;
  return std::string("killed by signal ") + ::strsignal(signal) + ", output: " + output;
}

void report(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // An error ends the report early without telling the caller.
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

ChildOutcome run_in_child(const std::function<int(int report_fd)>& body, unsigned long memory_bytes,
                          unsigned seconds) {
  ChildOutcome outcome;
  int fds[2];
  if (::pipe(fds) != 0) return outcome;
  pid_t pid = ::fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    ::close(fds[0]);
    // The address sanitizer's shadow memory does not fit under a limit on the address space.
    if (!kUnderSanitizers) {
      rlimit limit{memory_bytes, memory_bytes};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::alarm(seconds);
    // Nothing may leave the body: the child must never return into the test runner.
    int code = 124;
    // The code stays 124 when the body throws, so an exception counts as a failure and its message
    // reaches the parent through the pipe.
    try {
      code = body(fds[1]);
    } catch (const std::exception& error) {
      report(fds[1], std::string("exception: ") + error.what());
    } catch (...) {
      report(fds[1], "an unknown exception");
    }
    ::close(fds[1]);
    ::_exit(code);
  }
  ::close(fds[1]);
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exited = WIFEXITED(status);
  if (outcome.exited) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace quillmere::testing
