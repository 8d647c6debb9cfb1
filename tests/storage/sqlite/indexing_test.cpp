// The statements of the indexing pass and the reindex reset.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "fixture.hpp"

namespace quillmere::storage::sqlite::test {
namespace {

// Follows chunks between pending, indexed and error, and checks which rows each statement picks,
// changes and counts.
class IndexingTest : public DbTest {
 protected:
  // Keeps the order of the rows, so comparing two id lists also compares their order.
  std::vector<std::string> ids_of(const std::vector<ChunkDocRow>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.chunk.chunk_id);
    return ids;
  }
};

TEST_F(IndexingTest, PendingChunksAreActiveChunksOfVisibleDocumentsInOrder) {
  auto b = add_document("b.md", 2);
  auto a = add_document("a.md", 3);
  auto hidden = add_document("hidden.md", 1);
  auto archived = add_document("archived.md", 1);
  ok(set_excluded_reason(pool(), hidden.doc_id, "archived"));
  ok(archive_document(pool(), archived.doc_id));  // its chunks stay active
  auto a_ids = ids_of(ok(document_chunks(pool(), a.doc_id)));
  // Marking the middle chunk leaves indexes 0 and 2 of this document pending, so the listing has
  // to step over a gap.
  ok(mark_chunks_indexed(pool(), std::vector{a_ids[1]}));

  auto rows = ok(pending_chunks(pool(), 100));
  std::vector<std::pair<std::string, std::int64_t>> order;
  for (const auto& row : rows) order.emplace_back(row.chunk.doc_id, row.chunk.chunk_index);
  auto expected = std::vector<std::pair<std::string, std::int64_t>>{
      {a.doc_id, 0}, {a.doc_id, 2}, {b.doc_id, 0}, {b.doc_id, 1}};
  // Rows come by document id, then chunk index. The id is derived from the path by a hash, so the
  // names do not tell which document is first; sorting the pairs does.
  std::ranges::sort(expected);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(ok(pending_chunks(pool(), 1)).size(), 1u);

  // The count looks only at the chunk, whatever its document's state.
  EXPECT_EQ(ok(count_chunks_by_status(pool(), domain::IndexStatus::Pending)), 6);
  // Of the 2 + 3 + 1 + 1 chunks added, one was marked. The other 6 count as pending, though the
  // listing above shows 4.
  EXPECT_EQ(ok(count_chunks_by_status(pool(), domain::IndexStatus::Indexed)), 1);
  EXPECT_EQ(ok(count_chunks_by_status(pool(), domain::IndexStatus::Error)), 0);
}

TEST_F(IndexingTest, PendingKeysFollowThePendingRowsAndReadBackByKey) {
  auto b = add_document("b.md", 2);
  auto a = add_document("a.md", 3);
  auto hidden = add_document("hidden.md", 1);
  ok(set_excluded_reason(pool(), hidden.doc_id, "forgotten"));
  auto a_ids = ids_of(ok(document_chunks(pool(), a.doc_id)));
  ok(mark_chunks_indexed(pool(), std::vector{a_ids[1]}));

  // No limit is nullopt; a limit of 0 is a real one and gives an empty list.
  auto keys = ok(pending_chunk_ids(pool(), std::nullopt));
  EXPECT_EQ(keys, ids_of(ok(pending_chunks(pool(), 100))));
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(ok(pending_chunk_ids(pool(), 2)), std::vector(keys.begin(), keys.begin() + 2));
  EXPECT_TRUE(ok(pending_chunk_ids(pool(), 0)).empty());

  // Rows come back in the order asked; indexed, hidden and unknown chunks are left out.
  auto hidden_id = text_of(
      pool(),
      fmt::format("SELECT chunk_id AS value FROM chunks WHERE doc_id = '{}'", hidden.doc_id));
  ASSERT_TRUE(hidden_id);
  // Positions 3, 0, 2 follow neither rising nor falling key order, so rows returned in table order
  // would fail the comparison.
  std::vector<std::string> ask = {keys[3], a_ids[1], keys[0], *hidden_id, "c_unknown", keys[2]};
  auto rows = ok(pending_chunks_by_ids(pool(), ask));
  EXPECT_EQ(ids_of(rows), (std::vector{keys[3], keys[0], keys[2]}));
  auto by_key = ok(pending_chunks_by_ids(pool(), keys));
  auto fetched = ok(pending_chunks(pool(), 100));
  // Both lists can be compared by position because the keys were shown above to follow the order
  // of the pending rows.
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(by_key[i].source_path, fetched[i].source_path);
    EXPECT_EQ(by_key[i].chunk.chunk_text, fetched[i].chunk.chunk_text);
  }
  EXPECT_TRUE(ok(pending_chunks_by_ids(pool(), {})).empty());
}

TEST_F(IndexingTest, EmbeddingsPairUpToTheShorterList) {
  auto doc = add_document("a.md", 3);
  auto ids = ids_of(ok(document_chunks(pool(), doc.doc_id)));
  std::vector<std::vector<float>> vectors = {{1.0f, 2.0f}, {3.0f, 4.0f}};
  // Three ids meet two vectors: two pairs are written, and the third chunk keeps no embedding.
  EXPECT_EQ(ok(set_chunk_embeddings(pool(), ids, vectors)), 2u);
  auto rows = ok(document_chunks(pool(), doc.doc_id));
  EXPECT_EQ(rows[0].embedding, vectors[0]);
  EXPECT_EQ(rows[1].embedding, vectors[1]);
  EXPECT_EQ(rows[2].embedding, std::nullopt);

  EXPECT_EQ(ok(set_chunk_embeddings(pool(), {}, vectors)), 0u);
  // The unknown id pairs with the first vector but matches no row, which adds nothing to the count
  // and is not an error.
  EXPECT_EQ(ok(set_chunk_embeddings(pool(), std::vector<std::string>{"c_unknown"}, vectors)), 0u);
}

TEST_F(IndexingTest, MarkIndexedClearsErrorsWithOneStampAndCountsChanges) {
  auto doc = add_document("a.md", 3);
  auto ids = ids_of(ok(document_chunks(pool(), doc.doc_id)));
  // Gives the marking below an error to clear.
  ok(mark_chunk_error(pool(), ids[0], "boom"));
  EXPECT_EQ(ok(mark_chunks_indexed(pool(), {})), 0u);
  // Three ids go in and 2 comes out, because "c_x" matches no row.
  EXPECT_EQ(ok(mark_chunks_indexed(pool(), std::vector{ids[0], ids[1], std::string("c_x")})), 2u);
  auto rows = ok(document_chunks(pool(), doc.doc_id));
  EXPECT_EQ(rows[0].chunk.index_status, domain::IndexStatus::Indexed);
  EXPECT_EQ(rows[0].chunk.index_error, std::nullopt);
  EXPECT_EQ(rows[2].chunk.index_status, domain::IndexStatus::Pending);
  // Both marked rows must share one updated_at; stamps read row by row could differ and give 2.
  EXPECT_EQ(count(pool(),
                  "SELECT COUNT(DISTINCT updated_at) FROM chunks WHERE index_status = "
                  "'indexed'"),
            1);
}

TEST_F(IndexingTest, AFailedBatchRollsBackEveryRow) {
  auto doc = add_document("a.md", 2);
  auto ids = ids_of(ok(document_chunks(pool(), doc.doc_id)));
  // A trigger that rejects the second row fails each batch half-way.
  exec(pool(), fmt::format("CREATE TRIGGER reject BEFORE UPDATE ON chunks WHEN new.chunk_id = "
                           "'{}' BEGIN SELECT RAISE(ABORT, 'rejected'); END",
                           ids[1]));
  // ABORT undoes just the statement that failed. The first chunk's update, already done by then,
  // goes back only if the whole batch shares one transaction.
  auto marked = mark_chunks_indexed(pool(), ids);
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message(), "rejected");
  // The trigger fires on any update of the second chunk, so it stops the embeddings half-way too.
  auto stored = set_chunk_embeddings(pool(), ids, std::vector<std::vector<float>>(2, {1.0f}));
  ASSERT_FALSE(stored);
  // The first chunk is the telling one: its updates were accepted before each batch failed.
  for (const auto& row : ok(document_chunks(pool(), doc.doc_id))) {
    EXPECT_EQ(row.chunk.index_status, domain::IndexStatus::Pending);
    EXPECT_EQ(row.embedding, std::nullopt);
  }
}

TEST_F(IndexingTest, ResetSetsEveryActiveChunkBackToPending) {
  auto doc = add_document("a.md", 3);
  auto ids = ids_of(ok(document_chunks(pool(), doc.doc_id)));
  // With the next line this leaves one chunk indexed, one in error and one still pending, so the
  // reset meets all three states.
  ok(mark_chunks_indexed(pool(), std::vector{ids[0]}));
  ok(mark_chunk_error(pool(), ids[1], "bad"));
  auto old = add_document("old.md", 1);
  // Indexed before it is archived, so that the last check can tell whether the reset left it
  // alone.
  ok(mark_chunks_indexed(pool(), ids_of(ok(document_chunks(pool(), old.doc_id)))));
  ok(archive_document_chunks(pool(), old.doc_id));

  // The count of 3 includes the chunk that was pending already: it is stamped again like the
  // others.
  EXPECT_EQ(ok(reset_active_chunks(pool(), "2030-01-01T00:00:00.000Z")), 3u);
  auto counts = ok(stats(pool()));
  EXPECT_EQ(counts.pending, 3);
  EXPECT_EQ(count(pool(), "SELECT COUNT(*) FROM chunks WHERE index_error IS NOT NULL"), 0);
  EXPECT_EQ(count(pool(),
                  "SELECT COUNT(*) FROM chunks WHERE updated_at = "
                  "'2030-01-01T00:00:00.000Z'"),
            3);
  // An archived chunk sent back to pending would turn this count into 0.
  EXPECT_EQ(count(pool(),
                  "SELECT COUNT(*) FROM chunks WHERE lifecycle = 'archived' AND "
                  "index_status = 'indexed'"),
            1);
}

}  // namespace
}  // namespace quillmere::storage::sqlite::test
