#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <span>

#include "ingestion/indexer/embedding_text.hpp"
#include "ingestion/indexer/indexer.hpp"
#include "storage/sqlite/sqlite.hpp"

namespace quillmere::ingestion::indexer {
namespace {

namespace sql = storage::sqlite;

constexpr std::string_view kVectorStoreName = "vector table";
constexpr std::string_view kProbeText = "probe";

class IndexRun {
 public:
  IndexRun(const config::Config& config, const sql::DbPool& pool,
           const providers::EmbeddingProvider& embedder,
           const storage::vectors::VectorStore& vectors, storage::text_index::Bm25Index& text_index,
           const IndexOptions& options, const ProgressCallback& progress)
      : config_(config),
        pool_(pool),
        embedder_(embedder),
        vectors_(vectors),
        text_index_(text_index),
        options_(options),
        progress_(progress) {}

  Result<IndexReport> run() {
    auto started = std::chrono::steady_clock::now();
    if (auto removed = remove_superseded(); !removed) return fail(removed.error());
    auto pending = sql::count_indexable_pending_chunks(pool_);
    if (!pending) return fail(pending.error());
    total_ = static_cast<uint64_t>(std::max<int64_t>(*pending, 0));
    if (options_.limit) total_ = std::min<uint64_t>(total_, *options_.limit);
    send(fmt::format("{} chunk(s) pending", total_), 0);

    if (auto looped = batch_loop(); !looped) return fail(looped.error());

    auto rows = vectors_.count_rows();
    if (!rows) return fail(rows.error());
    report_.vector_rows = *rows;
    report_.bm25_docs = text_index_.live_docs();
    if (options_.ensure_vector_index) {
      send("checking whether a vector ANN index is needed", report_.indexed);
      auto outcome = vectors_.ensure_ann_index(report_.vector_rows, config_.vector_index_min_rows);
      if (!outcome) return fail(outcome.error());
      report_.vector_index = std::move(*outcome);
    }
    report_.elapsed_ms = calendar::milliseconds_since(started);
    return std::move(report_);
  }

 private:
  void send(std::string message, uint64_t done) {
    report_progress(progress_, {IngestPhase::Index, std::move(message), done, total_});
  }

  // Takes the chunks that edits superseded out of the vector table and the full-text index,
  // then marks them as out: a run cut short in between removes them again next time. A store
  // that cannot be written is reported and tried again by the next run.
  Result<void> remove_superseded() {
    auto ids = sql::superseded_indexed_chunk_ids(pool_);
    if (!ids) return fail(ids.error());
    if (ids->empty()) return {};
    auto removed = vectors_.delete_chunks(*ids);
    if (!removed) {
      report_.errors.push_back(fmt::format("superseded chunks stay in the {}: {}", kVectorStoreName,
                                           removed.error().to_string()));
      return {};
    }
    removed = text_index_.remove(*ids);
    if (removed) removed = text_index_.commit();
    if (!removed) {
      report_.errors.push_back("superseded chunks stay in the BM25 index: " +
                               removed.error().to_string());
      return {};
    }
    auto marked = sql::mark_superseded_unindexed(pool_, *ids);
    if (!marked) return fail(marked.error());
    report_.removed = ids->size();
    send(fmt::format("removed {} superseded chunk(s) from the indexes", ids->size()), 0);
    return {};
  }

  // The run is the only writer and every fetched chunk leaves `pending` before the next
  // batch (indexed or error, or the loop ends), so the pending keys are read once and
  // taken in order, batch by batch, each batch's rows then read by key. The model embeds
  // the next batch while this thread stores the current one; batches are still stored one
  // after the other in key order, each as before.
  Result<void> batch_loop() {
    size_t size = options_.batch_size;
    if (size == 0 || options_.limit == size_t{0}) return {};
    std::optional<int64_t> limit;
    if (options_.limit) limit = static_cast<int64_t>(*options_.limit);
    auto keys = sql::pending_chunk_ids(pool_, limit);
    if (!keys) return fail(keys.error());
    std::span<const std::string> remaining = *keys;
    // The rows of the next batch that has any; none left when empty.
    auto next_batch = [&]() -> Result<std::vector<sql::ChunkDocRow>> {
      while (!remaining.empty()) {
        auto batch = remaining.first(std::min(size, remaining.size()));
        remaining = remaining.subspan(batch.size());
        auto rows = sql::pending_chunks_by_ids(pool_, batch);
        if (!rows || !rows->empty()) return rows;
      }
      return std::vector<sql::ChunkDocRow>{};
    };

    auto rows = next_batch();
    if (!rows) return fail(rows.error());
    std::future<Result<std::vector<providers::Embedding>>> embedding;
    if (!rows->empty()) embedding = embed_in_background(*rows);
    while (!rows->empty()) {
      auto embedded = embedding.get();
      std::optional<std::vector<providers::Embedding>> vectors;
      if (!embedded) {
        auto failed = fail_batch(*rows, "embedding failed: " + embedded.error().to_string());
        if (!failed) return failed;
        // One batch can fail on its own texts; a model that fails a one-word text too fails
        // every batch alike, so the rest is left pending for the next run.
        if (!model_still_works()) return {};
      } else {
        report_.embedded += embedded->size();
        vectors = with_reused(*rows, std::move(*embedded));
      }
      auto next = next_batch();
      if (next && !next->empty()) embedding = embed_in_background(*next);
      if (vectors) {
        if (auto stored = store_batch(*rows, *vectors); !stored) return stored;
      }
      if (!next) return fail(next.error());
      rows = std::move(next);
    }
    return {};
  }

  const providers::Embedding* reusable_vector(const sql::ChunkDocRow& row) const {
    if (options_.reusable == nullptr) return nullptr;
    auto found = options_.reusable->by_chunk_id.find(row.chunk.chunk_id);
    return found == options_.reusable->by_chunk_id.end() ? nullptr : &found->second;
  }

  bool model_still_works() const {
    auto probe = embedder_.embed({std::string(kProbeText)});
    return probe && probe->size() == 1;
  }

  // Embeds, on another thread, the texts of the batch's rows that have no reusable vector;
  // the future waits for it when dropped.
  std::future<Result<std::vector<providers::Embedding>>> embed_in_background(
      const std::vector<sql::ChunkDocRow>& rows) {
    auto limits = EmbeddingTextLimits::from_config(config_);
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const auto& row : rows) {
      if (reusable_vector(row) != nullptr) continue;
      texts.push_back(embedding_text(
          EmbeddingSource{row.source_title, row.chunk.heading_path, row.chunk.chunk_text}, limits));
    }
    return std::async(std::launch::async, [&embedder = embedder_, texts = std::move(texts)] {
      if (texts.empty()) return Result<std::vector<providers::Embedding>>{};
      return embedder.embed(texts);
    });
  }

  // One vector per row in order: the reusable ones, and the embedded ones in between.
  std::vector<providers::Embedding> with_reused(const std::vector<sql::ChunkDocRow>& rows,
                                                std::vector<providers::Embedding> embedded) {
    if (embedded.size() == rows.size()) return embedded;
    std::vector<providers::Embedding> vectors;
    vectors.reserve(rows.size());
    auto next_embedded = embedded.begin();
    for (const auto& row : rows) {
      if (const auto* reused = reusable_vector(row)) {
        vectors.push_back(*reused);
        ++report_.reused;
      } else if (next_embedded != embedded.end()) {
        vectors.push_back(std::move(*next_embedded++));
      }
    }
    return vectors;
  }

  // Writes one embedded batch to the stores and marks it; a store failure marks the batch
  // `error` and lets the loop go on.
  Result<void> store_batch(const std::vector<sql::ChunkDocRow>& rows,
                           const std::vector<providers::Embedding>& vectors) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.push_back(row.chunk.chunk_id);

    if (auto deleted = vectors_.delete_chunks(ids); !deleted) {
      return fail_batch(
          rows, fmt::format("{} delete failed: {}", kVectorStoreName, deleted.error().to_string()));
    }
    if (auto added = vectors_.add_rows(ids, vectors); !added) {
      return fail_batch(
          rows, fmt::format("{} write failed: {}", kVectorStoreName, added.error().to_string()));
    }
    if (auto stored = sql::set_chunk_embeddings(pool_, ids, vectors); !stored) {
      report_.errors.push_back(
          "chunk vectors were not written (retrieval still works; adjacent expansion "
          "degrades): " +
          stored.error().to_string());
    }
    if (auto written = write_text_index(rows); !written) {
      return fail_batch(rows, "BM25 write failed: " + written.error().to_string());
    }
    auto marked = sql::mark_chunks_indexed(pool_, ids);
    if (!marked) return fail(marked.error());
    report_.indexed += rows.size();
    send(fmt::format("indexed {} / {}", report_.indexed, total_), report_.indexed);
    return {};
  }

  Result<void> write_text_index(const std::vector<sql::ChunkDocRow>& rows) {
    for (const auto& row : rows) {
      auto upserted = text_index_.upsert(text_index_document(row));
      if (!upserted) return upserted;
    }
    return text_index_.commit();
  }

  // Marks every chunk of the batch `error` with `message`; only a failed mark fails.
  Result<void> fail_batch(const std::vector<sql::ChunkDocRow>& rows, const std::string& message) {
    for (const auto& row : rows) {
      if (auto marked = sql::mark_chunk_error(pool_, row.chunk.chunk_id, message); !marked)
        return marked;
    }
    report_.failed += rows.size();
    report_.errors.push_back(message);
    return {};
  }

  const config::Config& config_;
  const sql::DbPool& pool_;
  const providers::EmbeddingProvider& embedder_;
  const storage::vectors::VectorStore& vectors_;
  storage::text_index::Bm25Index& text_index_;
  const IndexOptions& options_;
  const ProgressCallback& progress_;
  uint64_t total_ = 0;
  IndexReport report_;
};

}  // namespace

Result<IndexReport> index_pending(const config::Config& config, const storage::sqlite::DbPool& pool,
                                  const providers::EmbeddingProvider& embedder,
                                  const storage::vectors::VectorStore& vectors,
                                  storage::text_index::Bm25Index& text_index,
                                  const IndexOptions& options, const ProgressCallback& progress) {
  return IndexRun(config, pool, embedder, vectors, text_index, options, progress).run();
}

}  // namespace quillmere::ingestion::indexer
