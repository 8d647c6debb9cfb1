/*
 * Runs ingests and reindexes on job threads, and lets several callers share one ingest of the same
 * engine. The first caller becomes the starter and executes the runner; later ones wait on the
 * run's shared future. One mutex guards which run is current and how many callers it has, while a
 * second one inside the run orders its progress reports.
 */
#include "ingest_jobs.hpp"

#include <future>
#include <optional>

namespace quillmere::desktop {

Result<engine::IngestReport> ingest_job(const engine::EnginePtr& engine,
                                        const engine::ProgressCallback& progress) {
  auto report = engine->ingest(progress);
  if (!report) return fail(report.error());
  return std::move(*report);
}

Result<engine::ReindexReport> reindex_job(const engine::EnginePtr& engine,
                                          const engine::ProgressCallback& progress) {
  auto report = engine->reindex(progress);
  if (!report) return fail(report.error());
  return std::move(*report);
}

Result<engine::IngestReport> run_ingest_job(engine::EnginePtr engine,
                                            engine::ProgressCallback progress) {
  // The job owns its engine pointer and callback, so both last as long as the job needs them.
  auto receiver = spawn_job<engine::IngestReport>(
      std::string(kIngestJobLabel), [engine = std::move(engine), progress = std::move(progress)] {
        return ingest_job(engine, progress);
      });
  return run_job(kIngestJobLabel, std::move(receiver));
}

Result<engine::ReindexReport> run_reindex_job(engine::EnginePtr engine,
                                              engine::ProgressCallback progress) {
  auto receiver = spawn_job<engine::ReindexReport>(
      std::string(kReindexJobLabel), [engine = std::move(engine), progress = std::move(progress)] {
        return reindex_job(engine, progress);
      });
  return run_job(kReindexJobLabel, std::move(receiver));
}

}  // namespace quillmere::desktop

namespace quillmere::desktop {

struct SharedIngest::Run {
  // Serves only as an identity to compare with; it is not dereferenced here.
  const engine::Engine* engine = nullptr;
  std::shared_future<Result<engine::IngestReport>> result;
  std::promise<Result<engine::IngestReport>> promise;
  size_t callers = 1;
  bool finished = false;

  // Guards the listener and the latest report; held while a report is delivered, so that a
  // listener never sees reports out of order.
  std::mutex progress_mutex;
  engine::ProgressCallback listener;
  std::optional<engine::IngestProgress> latest;

  void listen(engine::ProgressCallback callback) {
    // A caller without a callback leaves the slot free, so a later one can still become the
    // listener.
    if (!callback) return;
    std::lock_guard lock(progress_mutex);
    if (listener) return;
    listener = std::move(callback);
    if (latest) listener(*latest);
  }
  void deliver(engine::IngestProgress progress) {
    // The listener runs under this lock, so it must not call back into the same run's listen or
    // deliver: the mutex is not recursive.
    std::lock_guard lock(progress_mutex);
    latest = progress;
    if (listener) listener(std::move(progress));
  }
};

SharedIngest::RunOutcome SharedIngest::run(const engine::EnginePtr& engine,
                                           engine::ProgressCallback progress,
                                           const Runner& runner) {
  std::shared_ptr<Run> run;
  bool starter = false;
  {
    std::lock_guard lock(mutex_);
    // An ingest of a different engine is not joined; it starts its own run and takes over
    // current_.
    if (current_ && current_->engine == engine.get() && !current_->finished) {
      run = current_;
      ++run->callers;
    } else {
      run = std::make_shared<Run>();
      run->engine = engine.get();
      run->result = run->promise.get_future().share();
      current_ = run;
      starter = true;
    }
  }
  // Registered before the runner starts and outside mutex_, so a slow listener does not hold up
  // callers looking for a run.
  run->listen(std::move(progress));
  if (!starter) return {run->result.get(), true};

  auto report = runner(engine, [run](engine::IngestProgress p) { run->deliver(std::move(p)); });
  bool shared = false;
  {
    // Marking the run finished and reading the count under one lock means nobody can join
    // unnoticed. If B joined A's run, callers is 2 and both get shared = true; a caller arriving
    // after this block starts a new run.
    std::lock_guard lock(mutex_);
    run->finished = true;
    shared = run->callers > 1;
    // A run for another engine may have replaced this one meanwhile, and that one must stay.
    if (current_ == run) current_.reset();
  }
  // Passes a copy, because the starter's own report is moved out on the next line.
  run->promise.set_value(report);
  return {std::move(report), shared};
}

}  // namespace quillmere::desktop
