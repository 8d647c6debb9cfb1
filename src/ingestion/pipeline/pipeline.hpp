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
  // One text per note that could not be read or decoded, or whose name is not UTF-8, in
  // the order met.
  std::vector<std::string> errors;
  bool dry_run = false;

  bool operator==(const PipelineReport&) const = default;
};

// One run. Per-note read and decoding problems land in `errors` (the run is then recorded
// "partial"); a failed scan or any database failure ends the run with that error. Each
// note's document and chunks are written in one transaction, so a failed or interrupted
// run leaves every note either fully written or as it was, to be read again next time.
Result<PipelineReport> run(const storage::sqlite::DbPool& pool, const config::Config& config,
                           const PipelineOptions& options = {},
                           const ProgressCallback& progress = {});

}  // namespace quillmere::ingestion::pipeline
