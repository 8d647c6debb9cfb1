// The second pass of an ingest or a reindex: first takes the chunks that edits superseded
// out of the vector table and the full-text index, then embeds the `pending` chunks in
// batches and writes, per batch, the vector table, the chunks' `embedding` column and the
// full-text index, then marks the chunks `indexed`. A batch whose stores cannot be written is
// marked `error` and the next batch follows. A failed embedding marks its batch `error`
// too; the next batch follows when the model still embeds a one-word text, else the loop
// ends, leaving later chunks `pending` for the next run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar.hpp"
#include "config/config.hpp"
#include "error.hpp"
#include "ingestion/indexer/reusable_vectors.hpp"
#include "ingestion/progress.hpp"
#include "providers/provider.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/sqlite/rows.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors/vector_store.hpp"

namespace quillmere::ingestion::indexer {

struct IndexOptions {
  std::optional<size_t> limit;  // most chunks this run fetches; none = all
  size_t batch_size = 64;
  bool ensure_vector_index = true;  // build the approximate index at the end when due
  // Vectors to store instead of embedding, for the chunks they name; none = embed all.
  const ReusableVectors* reusable = nullptr;
};

struct IndexReport {
  size_t indexed = 0;   // chunks marked indexed
  size_t failed = 0;    // chunks marked error
  size_t embedded = 0;  // vectors the model returned, failed batches included
  size_t reused = 0;    // stored vectors taken from `IndexOptions::reusable` instead
  size_t removed = 0;   // superseded chunks taken out of both indexes
  uint64_t vector_rows = 0;
  uint64_t bm25_docs = 0;
  // The approximate-index step's outcome; none when `ensure_vector_index` is off.
  std::optional<std::string> vector_index;
  // One text per failed batch and per batch whose embedding column was not written.
  std::vector<std::string> errors;
  calendar::Milliseconds elapsed_ms{0};
};

// Database failures (counting, fetching, marking), a failed row count of the vector table
// and a vector table that cannot be opened for the approximate index end the run with
// that error; earlier batches keep what they committed.
Result<IndexReport> index_pending(const config::Config& config, const storage::sqlite::DbPool& pool,
                                  const providers::EmbeddingProvider& embedder,
                                  const storage::vectors::VectorStore& vectors,
                                  storage::text_index::Bm25Index& text_index,
                                  const IndexOptions& options,
                                  const ProgressCallback& progress = {});

// The full-text document of a chunk.
storage::text_index::Bm25Doc text_index_document(const storage::sqlite::ChunkDocRow& row);

struct TextIndexRewrite {
  uint64_t documents = 0;  // documents written again
  uint64_t dropped = 0;    // documents of chunks the database no longer holds
  calendar::Milliseconds elapsed_ms{0};
};

// When `text_index` (which must own its writer, with no update uncommitted) was written
// with an earlier version's word rules, writes every chunk it holds again from the texts in
// the database, as one commit: until then searches see the old index, and a failure leaves
// it as it was. Reports progress in the index phase. None when the index was current.
Result<std::optional<TextIndexRewrite>> rewrite_outdated_text_index(
    const storage::sqlite::DbPool& pool, storage::text_index::Bm25Index& text_index,
    const ProgressCallback& progress = {});

}  // namespace quillmere::ingestion::indexer
