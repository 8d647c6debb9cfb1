// Progress records of an ingest: the pipeline reports the phases Scan and Ingest, the
// indexer Index, and the engine one Done at the end. The desktop forwards each record as
// an `engine:progress` event; other callers drop them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere::ingestion {

enum class IngestPhase { Scan, Ingest, Index, Done };

struct IngestProgress {
  IngestPhase phase = IngestPhase::Scan;
  std::string message;
  uint64_t done = 0;
  uint64_t total = 0;

  bool operator==(const IngestProgress&) const = default;
};

// Called synchronously on the thread doing the work; it must return quickly. An empty
// function means that nobody listens.
using ProgressCallback = std::function<void(IngestProgress)>;

// Hands the record to the callback, or drops it when there is none.
void report_progress(const ProgressCallback& callback, IngestProgress progress);

// "scan", "ingest", "index", "done".
std::string_view to_string(IngestPhase phase);

}  // namespace quillmere::ingestion
