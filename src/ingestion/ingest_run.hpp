// One whole ingest: the pipeline pass, then the indexer over the pending chunks (with the
// chunks that failed before set back to pending), and only then the run's record closed
// with what both passes did. While either pass works, the run stays "running".
#pragma once

#include "config/config.hpp"
#include "error.hpp"
#include "ingestion/indexer/indexer.hpp"
#include "ingestion/ingest_report.hpp"
#include "ingestion/progress.hpp"
#include "providers/provider.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors/vector_store.hpp"

namespace quillmere::ingestion {

// The run is closed "success", or "partial" with the pipeline's errors, a line counting
// the chunks that could not be indexed and the indexer's errors (each text once); an ingest
// that ends with an error closes it "failed" when that can still be written.
Result<IngestReport> run_ingest(const config::Config& config, const storage::sqlite::DbPool& pool,
                                const providers::EmbeddingProvider& embedder,
                                const storage::vectors::VectorStore& vectors,
                                storage::text_index::Bm25Index& text_index,
                                const indexer::IndexOptions& options,
                                const ProgressCallback& progress = {});

}  // namespace quillmere::ingestion
