// What an ingest and a reindex report, and the progress callback both take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar.hpp"
#include "ingestion/ingest_report.hpp"
#include "ingestion/progress.hpp"

namespace quillmere::engine {

using ingestion::IngestPhase;
using ingestion::IngestProgress;
using ingestion::IngestReport;
// Called from the thread that does the work; an empty function discards every record.
using ingestion::ProgressCallback;
using ingestion::report_progress;
using ingestion::to_json;    // an ingest report as its reply object
using ingestion::to_string;  // a phase's name

struct ReindexReport {
  std::uint64_t reset_chunks = 0;  // active chunks set back to pending
  // From the indexing pass.
  std::size_t indexed = 0;
  std::size_t failed = 0;
  std::size_t embedded = 0;
  std::uint64_t vector_rows = 0;
  std::uint64_t bm25_docs = 0;
  calendar::Milliseconds elapsed_ms{0};  // the indexing pass alone
  std::vector<std::string> errors;
  std::optional<std::string> vector_index;
};

}  // namespace quillmere::engine
