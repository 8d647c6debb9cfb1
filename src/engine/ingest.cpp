// One ingest of the vault through the engine, and the writer it holds while it runs.
#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/parts.hpp"
#include "engine/writable_index.hpp"
#include "ingestion/indexer/indexer.hpp"
#include "ingestion/ingest_run.hpp"
#include "log/logger.hpp"
#include "storage/sqlite/indexing.hpp"

namespace quillmere::engine {
namespace {

// Clears the single-writer flag when the ingest ends, however it ends.
class IngestFlag {
 public:
  explicit IngestFlag(std::atomic<bool>& flag) : flag_(flag) {}
  IngestFlag(const IngestFlag&) = delete;
  IngestFlag& operator=(const IngestFlag&) = delete;
  ~IngestFlag() { flag_.store(false); }

 private:
  std::atomic<bool>& flag_;
};

// Sets the flag from false to true, or says that an ingest already holds it.
std::optional<IngestFlag> claim(std::atomic<bool>& flag) {
  bool expected = false;
  if (!flag.compare_exchange_strong(expected, true)) return std::nullopt;
  return std::optional<IngestFlag>(std::in_place, flag);
}

}  // namespace

Result<IngestReport> Engine::ingest(const ProgressCallback& progress) {
  if (read_only_) return fail(Error::invalid(std::string(kReadOnlyIngestMessage)));
  auto flag = claim(ingest_running_);
  if (!flag) return fail(Error::invalid(std::string(kIngestRunningMessage)).as_busy());
  return with_parts([&](const EngineParts& parts) { return ingest_with(parts, progress); });
}

Result<IngestReport> Engine::ingest_with(const EngineParts& parts,
                                         const ProgressCallback& progress) {
  auto writable = WritableIndex::open(*config_, parts.bm25, "ingest");
  if (!writable) return fail(writable.error());
  // When another process held the writer as this engine opened.
  if (auto rewritten =
          ingestion::indexer::rewrite_outdated_text_index(parts.pool, writable->index(), progress);
      !rewritten) {
    return fail(rewritten.error());
  }
  auto report = ingestion::run_ingest(*config_, parts.pool, *parts.embedder, parts.vector_store,
                                      writable->index(), kIndexOptions, progress);
  if (!report) return fail(report.error());
  const auto indexed = report->index.indexed;
  ingestion::report_progress(
      progress, IngestProgress{
                    ingestion::IngestPhase::Done,
                    fmt::format("ingest complete: scanned {} notes, wrote {} chunks, indexed {}",
                                report->pipeline.scanned, report->pipeline.chunks_written, indexed),
                    indexed, indexed});
  return report;
}

void Engine::index_restored_chunks(const EngineParts& parts, std::string_view doc_id) {
  auto pending = storage::sqlite::count_pending_document_chunks(parts.pool, doc_id);
  if (!pending || *pending == 0) return;
  // A running ingest indexes them itself, or the next one does.
  auto flag = claim(ingest_running_);
  if (!flag) return;
  auto logger = log::module_logger("quillmere::engine");
  auto writable = WritableIndex::open(*config_, parts.bm25, "restore");
  Result<ingestion::indexer::IndexReport> indexed =
      writable
          ? ingestion::indexer::index_pending(*config_, parts.pool, *parts.embedder,
                                              parts.vector_store, writable->index(), kIndexOptions)
          : fail(writable.error());
  if (!indexed) {
    logger->warn("the restored note's chunks stay pending until the next ingest: {}",
                 indexed.error().to_string());
  }
}

}  // namespace quillmere::engine
