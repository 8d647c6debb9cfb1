/*
 * Provides two ways to run work in the background: pooled workers for tasks, and a detached thread
 * with a chosen stack size for each job. Both install the crash stack on their threads; the pool
 * catches what a task throws, whereas a job's body has to catch its own exceptions.
 */
#include "jobs.hpp"

#include <pthread.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "crash_hook.hpp"
#include "logging.hpp"

namespace quillmere::desktop {

namespace {
constexpr std::size_t kDefaultStackSize = 2 * 1024 * 1024;
constexpr auto kIdleWorkerLifetime = std::chrono::seconds(30);
}  // namespace

TaskPool::TaskPool()
    : workers_({.idle_lifetime = kIdleWorkerLifetime,
                .on_worker_start = install_crash_stack_for_this_thread}) {}

void TaskPool::spawn(std::function<void()> task) {
  workers_.post([task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      record_crash(e.what(), __FILE__, __LINE__);
    } catch (...) {
      record_crash("panic", __FILE__, __LINE__);
    }
  });
}

// "+4096" gives 4096, while "+", "++5", "-1" and "12k" give nothing; the end check rejects text
// left over after the digits.
std::optional<std::size_t> parse_stack_size(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::size_t job_stack_size() {
  static const std::size_t size = [] {
    const char* raw = std::getenv("QUILLMERE_MIN_STACK");
    auto parsed = raw ? parse_stack_size(raw) : std::nullopt;
    return parsed.value_or(kDefaultStackSize);
  }();
  return size;
}

namespace detail {

std::optional<std::string> start_job_thread(std::function<void()> body) {
  // pthread_create passes only a raw pointer, so the body goes on the heap: the new thread takes
  // ownership and deletes it, or this function does when no thread was started.
  auto* start = new std::function<void()>(std::move(body));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A smaller size would be rejected by pthread_attr_setstacksize, so a setting of 1 is raised to
  // the system minimum.
  std::size_t stack = std::max<std::size_t>(job_stack_size(), PTHREAD_STACK_MIN);
  pthread_attr_setstacksize(&attr, stack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        install_crash_stack_for_this_thread();
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
        (*run)();
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attr);
  if (rc == 0) return std::nullopt;
  delete start;
  // pthread_create returns its error code instead of setting errno, hence rc.
  return std::string(std::strerror(rc));
}

void record_job_crash(std::string_view what) {
  record_crash(what, __FILE__, __LINE__);
}

}  // namespace detail

}  // namespace quillmere::desktop
