/*
 * Rebuilds the index through the engine and reports the counts and the time taken, as text and as
 * JSON. A call passes the maintenance check, the opening of the engine and the rebuild in that
 * order, and the first one to fail ends it with an error text.
 */
#include <fmt/format.h>

#include "mcp/engine_tools/elapsed_ms.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/index_summary.hpp"
#include "mcp/engine_tools/maintenance_refusal.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::reindex() {
  // Tested before the engine is asked for, so a refused call does not open it.
  if (!maintenance_enabled())
    return std::unexpected(std::string(engine_tools::kMaintenanceDisabledMessage));
  auto opened = engine();
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Started once the engine is open, so the reported time covers the rebuild but not the opening.
  const auto start = engine_tools::MonotonicClock::now();
  auto report = (*opened)->reindex({});
  if (!report) return std::unexpected("reindex failed: " + report.error().to_string());
  // One reading of the clock, so that the text and the structured result agree.
  // Json has no 128-bit integers; a reindex does not last 584 million years.
  const auto elapsed_ms = static_cast<uint64_t>(engine_tools::whole_ms_since(start));
  // The vector index value reaches the caller only through this summary; the structured result has
  // no key for it. The number of reset chunks is the reverse case: it is not passed here and is
  // added to the text separately.
  const std::string summary =
      engine_tools::format_index_summary({.indexed = report->indexed,
                                          .embedded = report->embedded,
                                          .vector_rows = report->vector_rows,
                                          .bm25_docs = report->bm25_docs,
                                          .vector_index = report->vector_index});
  std::string text = fmt::format(
      "reindex complete ({} ms): reset {} chunks, {}\nnote: retrieval was briefly unavailable "
      "during the rebuild; verify again with search_kb.",
      elapsed_ms, report->reset_chunks, summary);
  return ToolOutput{.text = std::move(text),
                    .structured = Json{{"bm25_docs", report->bm25_docs},
                                       {"elapsed_ms", elapsed_ms},
                                       {"embedded", report->embedded},
                                       {"indexed", report->indexed},
                                       {"reset_chunks", report->reset_chunks},
                                       {"vector_rows", report->vector_rows}}};
}

}  // namespace quillmere::mcp
