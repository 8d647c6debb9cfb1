// Linked into every executable of the project (see src/CMakeLists.txt).
//
// OpenMP's worker threads spin for milliseconds after each parallel region unless the wait
// policy is passive; a server that answers one search at a time then burns several cores
// between searches. libgomp reads its environment once, in its own initialiser, and the C
// library's initialiser before it resets the environment to the one the kernel passed, so a
// variable set by the program itself (even from a preinit entry) is never seen. The only
// dependable way is to start again with the variable set: before any of the program's own
// code runs, so nothing observable happens twice. A value the user set is kept.
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr const char* kWaitPolicy = "OMP_WAIT_POLICY";

// glibc passes the program's arguments to the initialisers of the executable.
__attribute__((constructor)) void restart_with_passive_openmp(int, char** argv, char**) {
  if (std::getenv(kWaitPolicy) != nullptr || argv == nullptr || argv[0] == nullptr) return;
  if (setenv(kWaitPolicy, "passive", 0) != 0) return;
  execv("/proc/self/exe", argv);
  // Not restarted (no /proc): the program runs on with OpenMP's default policy.
}

}  // namespace
