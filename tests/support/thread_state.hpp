// What another thread of this process is blocked in, for tests that must act only once a
// thread has reached a wait (between its tries for a lock, or behind a mutex or a condition
// variable) rather than after a guessed time.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace quillmere::testing {

// The calling thread's kernel id, to hand to the checks below from another thread.
inline pid_t current_thread_id() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The system call the thread `tid` of this process is blocked in (the first field of its
// `syscall` file), or -1 while it runs.
inline long blocking_call(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return -1;
  return number;
}

// True while the thread sleeps for a time (std::this_thread::sleep_for).
inline bool is_asleep(pid_t tid) {
  const long call = blocking_call(tid);
  return call == SYS_clock_nanosleep || call == SYS_nanosleep;
}

// True while the thread waits for a mutex, a condition variable or a latch.
inline bool is_waiting_on_lock(pid_t tid) {
  return blocking_call(tid) == SYS_futex;
}

}  // namespace quillmere::testing
