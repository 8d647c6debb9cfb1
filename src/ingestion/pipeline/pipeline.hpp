// The first pass of an ingest: brings `documents` and `chunks` in line with the vault.
// Every note is looked at on every run; a note whose listed size and time still match its
// active document is skipped without being opened, a new or changed note is parsed,
// chunked and written with its chunks `pending` (for the indexer), and the documents of
// notes that left the vault are archived. Touches only the metadata database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "error.hpp"
#include "ingestion/indexer/reusable_vectors.hpp"
#include "ingestion/progress.hpp"
#include "storage/sqlite/ingest_writes.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::ingestion::pipeline {

// The `trigger_type` of every recorded run.
inline constexpr std::string_view kTriggerType = "manual";

struct PipelineOptions {
  // Only the first `limit` notes (in path order) are processed and nothing is archived.
  std::optional<uint64_t> limit = std::nullopt;
  // Everything is read, decided and counted; nothing is written, no run is recorded.
  bool dry_run = false;
  // Receives the stored vectors of edited notes' chunks whose embedding text is unchanged
  // (same model and index version), for the indexer; none = not collected.
  indexer::ReusableVectors* reusable = nullptr;
  // The recorded run stays "running" and its id comes back in the report: the caller closes
  // it when the work that follows (the indexer) is done too.
  bool leave_run_open = false;
};

struct PipelineReport {
  uint64_t scanned = 0;   // notes listed by the scan (before `limit`)
  uint64_t created = 0;   // written as new documents (no row, or a row not active)
  uint64_t replaced = 0;  // re-chunked: content, embedding model or index version changed
  uint64_t skipped = 0;   // unchanged
  uint64_t archived = 0;  // documents archived because their note left the vault
  uint64_t chunks_written = 0;
  uint64_t chunks_archived = 0;  // active chunks set to archived
  uint64_t chunks_deleted = 0;   // active chunks deleted (same content, new model or version)
  uint64_t fm_warnings = 0;
  // One text per note that could not be read or decoded, or whose name is not UTF-8, and
  // per stored document row that could not be read, in the order met.
  std::vector<std::string> errors;
  // One text per link the scan left out ("{rel_path}: {reason}"), in path order.
  std::vector<std::string> skipped_links;
  bool dry_run = false;
  // The recorded run, when the options left it open.
  std::optional<std::string> run_id;

  bool operator==(const PipelineReport&) const = default;
};

// One run. Per-note read and decoding problems land in `errors` (the run is then recorded
// "partial"), and so does a stored document row that cannot be read: its note is read again
// when it is in the vault, else the row is archived. A failed scan or any database failure
// ends the run with that error (the run is then recorded "failed" when that still can be
// written). Each note's document and chunks are written in one transaction, so a failed or
// interrupted run leaves every note either fully written or as it was, to be read again
// next time.
Result<PipelineReport> run(const storage::sqlite::DbPool& pool, const config::Config& config,
                           const PipelineOptions& options = {},
                           const ProgressCallback& progress = {});

// The counters a run's record is closed with.
storage::sqlite::IngestRunTotals run_totals(const PipelineReport& report);

}  // namespace quillmere::ingestion::pipeline
