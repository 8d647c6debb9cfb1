/*
 * Runs the pipeline with its run record left open, sets failed chunks back to pending, indexes,
 * and then closes the record with the totals and errors of both passes. The vectors the pipeline
 * finds reusable reach the indexer through one local object.
 */
#include "ingestion/ingest_run.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "storage/sqlite/sqlite.hpp"

namespace quillmere::ingestion {
namespace {

namespace sql = storage::sqlite;

// Pipeline errors come first, then the failed-chunk line, then the indexer's texts not yet listed.
// Three failed batches of 64 with the same text give "192 chunk(s)..." and that text once.
std::vector<std::string> run_errors(const IngestReport& report) {
  std::vector<std::string> errors = report.pipeline.errors;
  if (report.index.failed > 0) {
    errors.push_back(fmt::format(
        "{} chunk(s) could not be indexed and stay unsearchable until the next ingest tries "
        "them again",
        report.index.failed));
  }
  // A failing store fails every batch alike: its text is kept once.
  for (const auto& error : report.index.errors) {
    if (std::find(errors.begin(), errors.end(), error) == errors.end()) errors.push_back(error);
  }
  return errors;
}

}  // namespace

Result<IngestReport> run_ingest(const config::Config& config, const sql::DbPool& pool,
                                const providers::EmbeddingProvider& embedder,
                                const storage::vectors::VectorStore& vectors,
                                storage::text_index::Bm25Index& text_index,
                                const indexer::IndexOptions& options,
                                const ProgressCallback& progress) {
  // An edited note's unchanged chunks keep their vectors rather than being embedded again.
  indexer::ReusableVectors reusable;
  auto pipeline =
      pipeline::run(pool, config, {.reusable = &reusable, .leave_run_open = true}, progress);
  if (!pipeline) return fail(pipeline.error());
  // Copied out now because the pipeline report is moved from before the run is closed.
  const std::string run_id = pipeline->run_id.value_or("");
  // The result of marking the run failed is dropped, so the caller gets the error that ended the
  // ingest.
  auto ended = [&](const Error& error) -> Result<IngestReport> {
    (void)sql::fail_ingest_run(pool, run_id, error.to_string());
    return fail(error);
  };
  // Must precede index_pending, which takes up only pending chunks.
  auto retried = sql::retry_failed_chunks(pool);
  if (!retried) return ended(retried.error());
  indexer::IndexOptions with_reuse = options;
  // Overrides whatever the caller set; the pointer stays valid because `reusable` outlives the
  // indexer call.
  with_reuse.reusable = &reusable;
  auto indexed =
      indexer::index_pending(config, pool, embedder, vectors, text_index, with_reuse, progress);
  if (!indexed) return ended(indexed.error());
  IngestReport report{std::move(*pipeline), std::move(*indexed)};
  report.retried = *retried;
  auto finished = sql::finish_ingest_run(pool, run_id, pipeline::run_totals(report.pipeline),
                                         run_errors(report));
  if (!finished) return fail(finished.error());
  return report;
}

}  // namespace quillmere::ingestion
