// The crash hook: a fatal signal or an escaped exception leaves a "[PANIC] " record in the log
// file and on standard error. A signal's record names the signal, its cause, the faulting
// address and the thread, then lists the stack: each frame's module and offset (what addr2line
// takes), the module's exported symbol when it has one, and the executable's own frames resolved
// to function, file and line from its debug information (by addr2line, when installed).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmere::desktop {

// Installs the signal handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT) and the calling
// thread's alternate signal stack; `log_file`, when there is one, receives the records besides
// standard error. Call on the main thread before other threads start.
void install_crash_hook(const std::optional<std::filesystem::path>& log_file);

// Gives the calling thread an alternate signal stack, so that its stack overflowing is still
// recorded; released when the thread ends. The threads the application starts for its work call
// it first; a second call on the same thread does nothing.
void install_crash_stack_for_this_thread();

// Writes `record` whole to the crash log (once installed) and to standard error.
void append_crash_record(std::string_view record);

}  // namespace quillmere::desktop
