#include "ingest_jobs.hpp"

namespace quillmere::desktop {

Outcome<engine::IngestReport> ingest_job(const engine::EnginePtr& engine,
                                         const ingestion::ProgressCallback& progress) {
  auto report = engine->ingest(progress);
  if (!report) return fail_text(report.error().to_string());
  return std::move(*report);
}

Outcome<engine::ReindexReport> reindex_job(const engine::EnginePtr& engine,
                                           const ingestion::ProgressCallback& progress) {
  auto report = engine->reindex(progress);
  if (!report) return fail_text(report.error().to_string());
  return std::move(*report);
}

Outcome<engine::IngestReport> run_ingest_job(engine::EnginePtr engine,
                                             ingestion::ProgressCallback progress) {
  auto receiver = spawn_job<engine::IngestReport>(
      std::string(kIngestJobLabel), [engine = std::move(engine), progress = std::move(progress)] {
        return ingest_job(engine, progress);
      });
  return run_job(kIngestJobLabel, std::move(receiver));
}

Outcome<engine::ReindexReport> run_reindex_job(engine::EnginePtr engine,
                                               ingestion::ProgressCallback progress) {
  auto receiver = spawn_job<engine::ReindexReport>(
      std::string(kReindexJobLabel), [engine = std::move(engine), progress = std::move(progress)] {
        return reindex_job(engine, progress);
      });
  return run_job(kReindexJobLabel, std::move(receiver));
}

}  // namespace quillmere::desktop
