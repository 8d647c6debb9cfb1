// The crash hook's records of deliberate faults, each made in a child process: the signal and
// its cause, the faulting address, and a stack whose frames name the functions that faulted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include "crash_hook.hpp"
#include "jobs.hpp"
#include "support/sanitizers.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::desktop {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

// Kept out of their callers, so that each is a frame of its own on the stack.
[[gnu::noinline]] void write_through_null() {
  *static_cast<volatile int*>(nullptr) = 7;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] void recurse_without_end(volatile char* caller_frame) {
  volatile char frame[512];
  frame[0] = caller_frame ? static_cast<char>(caller_frame[0] + 1) : 0;
  recurse_without_end(frame);
  asm volatile("" ::: "memory");  // work after the call: no tail call, no loop
}
#pragma GCC diagnostic pop

[[gnu::noinline]] void overflow_on_a_job_thread() {
  if (detail::start_job_thread([] { recurse_without_end(nullptr); })) std::_Exit(3);
  for (;;) pause();
}

[[gnu::noinline, noreturn]] void give_up() {
  std::abort();
}

struct Fault {
  const char* what;
  std::function<void()> make;
  int signal_number;
  std::vector<std::string> record_holds;
};

TEST(CrashHook, ADeliberateFaultLeavesItsAddressAndANamedStackInTheLog) {
  if (quillmere::testing::kUnderSanitizers)
    GTEST_SKIP() << "the sanitizers take over fatal signals, so the hook never sees them";
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::vector<Fault> faults = {
      {"a write through a null pointer",
       write_through_null,
       SIGSEGV,
       {"[PANIC] fatal signal SIGSEGV (SEGV_MAPERR, address 0x0000000000000000) in thread ",
        "write_through_null()", "crash_hook_test.cpp:"}},
      {"the main thread's stack overflowing",
       [] { recurse_without_end(nullptr); },
       SIGSEGV,
       {"[PANIC] fatal signal SIGSEGV (", "beside the stack pointer: the stack overflowed",
        "recurse_without_end(char volatile*)"}},
      {"a job thread's stack overflowing",
       overflow_on_a_job_thread,
       SIGSEGV,
       {"beside the stack pointer: the stack overflowed", "recurse_without_end(char volatile*)"}},
      {"an abort",
       give_up,
       SIGABRT,
       {"[PANIC] fatal signal SIGABRT (SI_TKILL, sent by process ", "give_up()", " abort+0x"}},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    quillmere::testing::TempDir dir;
    auto log = dir / "app.log";
    EXPECT_EXIT(
        {
          install_crash_hook(log);
          fault.make();
        },
        ::testing::KilledBySignal(fault.signal_number), "fatal signal SIG");
    std::string record = quillmere::testing::read_file(log);
    EXPECT_EQ(record.rfind("[PANIC] fatal signal ", 0), 0u) << record;
    EXPECT_THAT(record, ContainsRegex(" at signal:[0-9]+\n  stack, innermost first"));
    // Every frame gives its address and, in the test binary, its module and offset.
    EXPECT_THAT(record, ContainsRegex("\n  #0 0x[0-9a-f]{16} /[^ ]+\\+0x[0-9a-f]+"));
    EXPECT_THAT(record, ContainsRegex("test_desktop\\+0x[0-9a-f]+"));
    EXPECT_THAT(record, HasSubstr("  the executable's frames, each once:\n    0x"));
    for (const auto& text : fault.record_holds) EXPECT_THAT(record, HasSubstr(text)) << record;
  }
}

}  // namespace
}  // namespace quillmere::desktop
