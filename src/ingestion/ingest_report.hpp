// The result of one engine ingest: the pipeline's and the indexer's reports side by side.
#pragma once

#include <nlohmann/json.hpp>

#include "ingestion/indexer/indexer.hpp"
#include "ingestion/pipeline/pipeline.hpp"

namespace quillmere::ingestion {

struct IngestReport {
  pipeline::PipelineReport pipeline;
  indexer::IndexReport index;
  // Chunks that had failed to index before and were tried again.
  uint64_t retried = 0;

  // The duration of the ingest, as the indexer measured it.
  calendar::Milliseconds elapsed_ms() const { return index.elapsed_ms; }
};

// The flat object the desktop shows: "scanned", "created", "replaced", "skipped",
// "archived", "chunks_written", "fm_warnings", "errors" (the pipeline's), "indexed",
// "failed", "vector_rows", "bm25_docs", "elapsed_ms", in this order.
nlohmann::ordered_json to_json(const IngestReport& report);

}  // namespace quillmere::ingestion
