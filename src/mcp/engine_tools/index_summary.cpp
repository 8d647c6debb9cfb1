/*
 * Renders an index run's counts as one line; a dash stands where the run left no vector index
 * note, and the caller adds the line break it needs.
 */
#include "mcp/engine_tools/index_summary.hpp"

#include <fmt/format.h>

namespace quillmere::mcp::engine_tools {

std::string format_index_summary(const IndexSummary& summary) {
  return fmt::format(
      "index: chunks written {}, embedded {}, vector rows {}, BM25 docs {}, vector index {}",
      summary.indexed, summary.embedded, summary.vector_rows, summary.bm25_docs,
      summary.vector_index.value_or("\u2014"));
}

}  // namespace quillmere::mcp::engine_tools
