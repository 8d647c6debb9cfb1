// The tools that change the index: ingest_now (also run after agent writes), reindex and
// the lifecycle changes (archive, restore, forget), with their reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/reindex_report.hpp"

namespace quillmere::mcp::engine_tools {

using MonotonicClock = std::chrono::steady_clock;

// Milliseconds from `start` to now, the remainder dropped; zero if the clock went back.
inline unsigned __int128 whole_ms_since(MonotonicClock::time_point start) {
  const auto elapsed = MonotonicClock::now() - start;
  if (elapsed.count() <= 0) return 0;
  return static_cast<unsigned __int128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

inline constexpr std::string_view kMaintenanceDisabledMessage =
    "maintenance tools are disabled: set {\"allow_maintenance\": true} in mcp.json and restart "
    "this server";

struct IndexSummary {
  size_t indexed = 0;
  size_t embedded = 0;
  uint64_t vector_rows = 0;
  uint64_t bm25_docs = 0;
  std::optional<std::string> vector_index;
};

// "index: chunks written {indexed}, embedded {embedded}, vector rows {vector_rows}, BM25 docs
// {bm25_docs}, vector index {note}", the note being "—" when the run left none. No line break.
std::string format_index_summary(const IndexSummary& summary);

// "ingest complete ({elapsed_ms} ms): scanned …", the index summary, the optional warnings
// and error lines, then the tip to confirm with search_kb (no line break after it).
// `elapsed_ms` is the caller's own measurement, not the report's.
std::string format_ingest_report(const engine::IngestReport& report, unsigned __int128 elapsed_ms);

}  // namespace quillmere::mcp::engine_tools
