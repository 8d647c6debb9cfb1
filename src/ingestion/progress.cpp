/*
 * Passes progress records on to an optional listener and names the phases. A value outside the
 * four cases leaves the switch and reads "done".
 */
#include "ingestion/progress.hpp"

#include <utility>

namespace quillmere::ingestion {

void report_progress(const ProgressCallback& callback, IngestProgress progress) {
  if (callback) callback(std::move(progress));
}

std::string_view to_string(IngestPhase phase) {
  switch (phase) {
    case IngestPhase::Scan:
      return "scan";
    case IngestPhase::Ingest:
      return "ingest";
    case IngestPhase::Index:
      return "index";
    case IngestPhase::Done:
      return "done";
  }
  return "done";
}

}  // namespace quillmere::ingestion
