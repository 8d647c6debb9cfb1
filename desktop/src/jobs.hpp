// Background work of the desktop. Commands and tasks run on a worker pool (the shell's
// runtime); long engine work (opening the engine, an ingest, a reindex) runs as a job on a
// thread of its own and hands its outcome back over a one-shot channel.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "async/worker_pool.hpp"
#include "error.hpp"

namespace quillmere::desktop {

// Runs tasks on worker threads. A task may block (waiting for a job, a language model or a
// watcher's stream): when every worker is busy a new one is started, and idle workers end
// after a while, so tasks never wait for one another to free a worker. What a task throws
// is recorded as a crash.
class TaskPool {
 public:
  TaskPool();
  ~TaskPool() = default;  // waits for the running tasks; queued ones still run first

  void spawn(std::function<void()> task);

 private:
  async::WorkerPool workers_;
};

// The stack size of job threads: QUILLMERE_MIN_STACK when it holds a decimal number of bytes
// (an optional leading '+'), else 2 MiB. Read once per process.
std::size_t job_stack_size();

// Parses a stack-size text as above; nothing for letters, a sign other than '+', an empty
// text or a value that does not fit.
std::optional<std::size_t> parse_stack_size(std::string_view text);

namespace detail {
// Starts a detached thread with the job stack size; the error text when the system refuses.
std::optional<std::string> start_job_thread(std::function<void()> body);
// Records an exception that escaped a job the way the crash hook records one.
void record_job_crash(std::string_view what);
}  // namespace detail

// The receiving end of a job's one-shot channel.
template <class T>
class JobReceiver {
 public:
  explicit JobReceiver(std::future<Result<T>> future) : future_(std::move(future)) {}
  std::future<Result<T>>& future() { return future_; }

 private:
  std::future<Result<T>> future_;
};

// Starts `job` on a detached thread of its own and returns at once. `label` names the job in
// the facility's two texts only; the thread carries no name.
template <class T>
JobReceiver<T> spawn_job(std::string label, std::function<Result<T>()> job) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  JobReceiver<T> receiver(promise->get_future());
  auto refused = detail::start_job_thread([promise, job = std::move(job)]() mutable {
    std::optional<Result<T>> outcome;
    try {
      outcome = job();
    } catch (const std::exception& e) {
      detail::record_job_crash(e.what());
    } catch (...) {
      detail::record_job_crash("panic");
    }
    job = nullptr;  // what the job captured is released before its outcome is handed over
    // A job that crashed breaks the promise when the last reference goes: "exited early".
    if (outcome) promise->set_value(std::move(*outcome));
  });
  if (refused)
    promise->set_value(
        fail_shown(fmt::format("could not start the {} worker: {}", label, *refused)));
  return receiver;
}

// Waits for the job's outcome: its value, its error text, or "the {label} worker exited
// early" when the job ended without one.
template <class T>
Result<T> run_job(std::string_view label, JobReceiver<T> receiver) {
  try {
    return receiver.future().get();
  } catch (const std::future_error&) {
    return fail_shown(fmt::format("the {} worker exited early", label));
  }
}

}  // namespace quillmere::desktop
