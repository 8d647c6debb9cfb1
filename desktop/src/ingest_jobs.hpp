// The desktop's ingest and reindex job bodies; each runs on a job thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "engine/engine.hpp"
#include "engine/reindex_report.hpp"
#include "jobs.hpp"

namespace quillmere::desktop {

inline constexpr std::string_view kIngestJobLabel = "ingest";
inline constexpr std::string_view kReindexJobLabel = "reindex";

Result<engine::IngestReport> ingest_job(const engine::EnginePtr& engine,
                                        const engine::ProgressCallback& progress);
Result<engine::ReindexReport> reindex_job(const engine::EnginePtr& engine,
                                          const engine::ProgressCallback& progress);

// The jobs above on their own threads, waited for.
Result<engine::IngestReport> run_ingest_job(engine::EnginePtr engine,
                                            engine::ProgressCallback progress);
Result<engine::ReindexReport> run_reindex_job(engine::EnginePtr engine,
                                              engine::ProgressCallback progress);

// The desktop's ingests of one engine, shared: whoever asks for an ingest while one of the
// same engine runs in this process (the page's ingest command, the vault watcher's ingests)
// waits for that run and gets its report, instead of being refused by the engine's
// single-writer rule. So the first ingest the page starts after the onboarding and the
// watcher's start-up ingest are one run, whichever of the two began it. A run that began
// before a caller asked still brings every note the vault held at its scan; later changes
// are the watcher's next batch.
class SharedIngest {
 public:
  using Runner = std::function<Result<engine::IngestReport>(const engine::EnginePtr&,
                                                            const engine::ProgressCallback&)>;

  struct RunOutcome {
    Result<engine::IngestReport> report;
    bool shared = false;  // another caller got this run's report too
  };

  // Joins the running ingest of `engine`, or starts one through `runner` on the calling
  // thread. The run's progress goes to the first caller that passed a callback, from the
  // moment it asked (the latest report first); one run's progress is sent once.
  RunOutcome run(const engine::EnginePtr& engine, engine::ProgressCallback progress,
                 const Runner& runner);

 private:
  struct Run;
  std::mutex mutex_;
  std::shared_ptr<Run> current_;
};

}  // namespace quillmere::desktop
