// Rewriting a full-text index written with an earlier version's word rules.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <span>

#include "ingestion/indexer/indexer.hpp"
#include "storage/sqlite/sqlite.hpp"

namespace quillmere::ingestion::indexer {
namespace {

namespace sql = storage::sqlite;

// Chunks read from the database per statement.
constexpr size_t kRewriteBatch = 256;

// An IngestProgress in the index phase carries the counts twice: in the message text and as the
// numbers `done` and `total`.
void send(const ProgressCallback& progress, uint64_t done, uint64_t total) {
  report_progress(progress,
                  IngestProgress{IngestPhase::Index,
                                 fmt::format("rebuilding the keyword index for the new word "
                                             "rules: {} / {} chunks",
                                             done, total),
                                 done, total});
}

}  // namespace

// A chunk without a heading path gets an empty heading.
storage::text_index::Bm25Doc text_index_document(const sql::ChunkDocRow& row) {
  return {
      .chunk_id = row.chunk.chunk_id,
      .content = row.chunk.chunk_text,
      .title = row.source_title,
      .heading = row.chunk.heading_path.value_or(""),
  };
}

// The index's own id list drives the work: ids are read from it in slices, their rows fetched from
// the database and upserted, and one commit ends the run.
Result<std::optional<TextIndexRewrite>> rewrite_outdated_text_index(
    const sql::DbPool& pool, storage::text_index::Bm25Index& text_index,
    const ProgressCallback& progress) {
  if (text_index.written_with_current_rules()) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  // Only chunks the index already holds are listed, so a chunk in the database alone is not added
  // here.
  auto chunk_ids = text_index.chunk_ids();
  if (!chunk_ids) return fail(chunk_ids.error());
  const uint64_t total = chunk_ids->size();
  send(progress, 0, total);
  if (auto started_rewrite = text_index.start_rewrite(); !started_rewrite)
    return fail(started_rewrite.error());
  TextIndexRewrite rewrite;
  for (size_t from = 0; from < chunk_ids->size(); from += kRewriteBatch) {
    // The last slice is cut to what remains, because subspan must not reach past the end: 600 ids
    // give slices of 256, 256 and 88.
    const auto batch =
        std::span(*chunk_ids).subspan(from, std::min(kRewriteBatch, chunk_ids->size() - from));
    // The vector column is left out since the full-text document uses none of it.
    auto rows = sql::chunks_by_ids(pool, batch, sql::VectorColumn::Omit);
    if (!rows) return fail(rows.error());
    for (const auto& row : *rows) {
      if (auto upserted = text_index.upsert(text_index_document(row)); !upserted)
        return fail(upserted.error());
    }
    // Rows found are counted, not ids asked for: with 600 ids and 590 rows, `documents` ends at
    // 590 and `dropped` at 10.
    rewrite.documents += rows->size();
    // Progress counts ids, so it reaches `total` even when some have no row.
    send(progress, from + batch.size(), total);
  }
  // What the old index held for chunks the database no longer has was found by nothing.
  rewrite.dropped = total - rewrite.documents;
  if (auto committed = text_index.commit(); !committed) return fail(committed.error());
  rewrite.elapsed_ms = std::chrono::duration_cast<calendar::Milliseconds>(
      std::chrono::steady_clock::now() - started);
  return rewrite;
}

}  // namespace quillmere::ingestion::indexer
