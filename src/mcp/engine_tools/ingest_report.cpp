/*
 * Builds the text reply of an ingest from the engine's report and the caller's own time
 * measurement. The totals and the index summary come first, then lines for warnings and errors
 * that exist, and the search tip closes it without a line break.
 */
#include "mcp/engine_tools/ingest_report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mcp/engine_tools/index_summary.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

void append_error_line(std::string& out, const char* label,
                       const std::vector<std::string>& errors) {
  // Skips the whole line for an empty list; three errors give the label, then "3", then the
  // messages joined by "; ".
  if (errors.empty()) return;
  out += fmt::format("{}: {}: {}\n", label, errors.size(), fmt::join(errors, "; "));
}

}  // namespace

std::string format_ingest_report(const ingestion::IngestReport& report,
                                 unsigned __int128 elapsed_ms) {
  const auto& pipeline = report.pipeline;
  const auto& index = report.index;
  std::string out = fmt::format(
      "ingest complete ({} ms): scanned {}, created {}, replaced {}, skipped {}, archived {}\n",
      elapsed_ms, pipeline.scanned, pipeline.created, pipeline.replaced, pipeline.skipped,
      pipeline.archived);
  out += format_index_summary({.indexed = index.indexed,
                               .embedded = index.embedded,
                               .vector_rows = index.vector_rows,
                               .bm25_docs = index.bm25_docs,
                               .vector_index = index.vector_index});
  // format_index_summary returns its line unterminated; without this break the next line or the
  // tip would run on from it.
  out += '\n';
  if (pipeline.fm_warnings != 0)
    out += fmt::format("front-matter warnings: {} (non-blocking)\n", pipeline.fm_warnings);
  append_error_line(out, "ingest errors", pipeline.errors);
  append_error_line(out, "index errors", index.errors);
  out += "tip: use search_kb to confirm the new content is searchable.";
  return out;
}

}  // namespace quillmere::mcp::engine_tools
