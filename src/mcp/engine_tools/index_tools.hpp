// The tools that change the index: ingest_now (also run after agent writes), reindex and
// the lifecycle changes (archive, restore, forget), with their reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/calendar.hpp"
#include "engine/reindex_report.hpp"

namespace quillmere::mcp::engine_tools {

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
std::string format_ingest_report(const engine::IngestReport& report,
                                 calendar::Milliseconds elapsed_ms);

}  // namespace quillmere::mcp::engine_tools
