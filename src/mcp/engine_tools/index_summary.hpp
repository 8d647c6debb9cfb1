// The one-line summary of an index run that the ingest and reindex reports share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::mcp::engine_tools {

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

}  // namespace quillmere::mcp::engine_tools
