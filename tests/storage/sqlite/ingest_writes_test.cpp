// The statements of the ingest pipeline pass.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"

namespace quillmere::storage::sqlite::test {
namespace {

// Runs the ingest statements against the database of the DbTest fixture and checks which rows and
// columns they leave behind. Tests store a document before its chunks, because a chunk must refer
// to an existing document, then call the write functions and read the outcome back through typed
// queries or raw SQL. The two helpers do not filter by lifecycle on their own, so archived chunks
// stay visible to the assertions.
class IngestWritesTest : public DbTest {
 protected:
  // The document's lifecycle is renamed because c.* already supplies a column of that name.
  // Ordering by chunk_id keeps row positions stable.
  std::vector<ChunkDocRow> all_chunks() {
    return ok(fetch_all(pool(),
                        "SELECT c.*, d.source_title, d.source_path, d.source_uri, d.source_type, "
                        "d.knowledge_stage, d.importance, d.expire_at, d.tags, d.lifecycle AS "
                        "doc_lifecycle, d.file_mtime_ms AS doc_mtime_ms FROM chunks c JOIN "
                        "documents d ON d.doc_id = c.doc_id ORDER BY c.chunk_id",
                        ChunkDocRow::from_row));
  }
  // The condition is pasted into the SQL as it stands, so it must be a complete SQL expression.
  // Passing "1" is true for every row and counts the whole table.
  std::int64_t chunks_where(std::string_view where) {
    return count(pool(), "SELECT COUNT(*) FROM chunks WHERE " + std::string(where));
  }
};

TEST_F(IngestWritesTest, UpsertInsertsThenUpdatesKeepingIdentityAndUserIntent) {
  auto doc = make_document("a.md");
  ok(upsert_document(pool(), doc));
  auto first = *ok(get_document_by_path(pool(), "a.md"));
  EXPECT_EQ(first.tags, doc.tags);
  EXPECT_EQ(first.index_version, "4");

  // Puts the row in a state the next upsert must partly undo: lifecycle and deleted_at are to be
  // reset, while excluded_reason and indexed_at must survive.
  exec(pool(),
       "UPDATE documents SET lifecycle = 'deleted', deleted_at = 'x', "
       "excluded_reason = 'forgotten', indexed_at = 'kept'");
  doc.source_title = "New title";
  // The doc_id is unchanged, so the second upsert meets the existing row. The lookup by a.md below
  // finds that row only if the stored path was not overwritten.
  doc.source_path = "ignored-on-conflict.md";
  doc.tags = {};
  doc.expire_at = "2030-01-01";
  doc.knowledge_stage = domain::KnowledgeStage::Digest;
  ok(upsert_document(pool(), doc));
  auto second = *ok(get_document_by_path(pool(), "a.md"));
  EXPECT_EQ(second.source_title, "New title");
  EXPECT_TRUE(second.tags.empty());
  EXPECT_EQ(second.expire_at, "2030-01-01");
  EXPECT_EQ(second.knowledge_stage, domain::KnowledgeStage::Digest);
  EXPECT_EQ(second.lifecycle, domain::Lifecycle::Active);
  EXPECT_EQ(second.deleted_at, std::nullopt);
  EXPECT_EQ(second.indexed_at, "kept");
  EXPECT_EQ(second.created_at, first.created_at);
  // Both upserts may fall within one clock tick, so equal stamps are accepted.
  EXPECT_GE(second.updated_at, first.updated_at);
  // The exclusion outlives the return to active; a re-ingest alone does not clear it.
  EXPECT_EQ(text_of(pool(), "SELECT excluded_reason AS value FROM documents"), "forgotten");
  EXPECT_EQ(count(pool(), "SELECT COUNT(*) FROM documents"), 1);
}

TEST_F(IngestWritesTest, InsertChunksWritesPendingAndRevivesExistingIds) {
  auto doc = make_document("a.md");
  ok(upsert_document(pool(), doc));
  auto chunk = make_chunk(doc, 0, "hello");
  ok(insert_chunks(pool(), std::vector{chunk}));
  ok(set_chunk_embeddings(pool(), std::vector{chunk.chunk_id},
                          std::vector<std::vector<float>>{{1.0f}}));
  ok(mark_chunks_indexed(pool(), std::vector{chunk.chunk_id}));
  // Archiving keeps the row in the table, so the second insert meets an existing chunk_id instead
  // of adding a row.
  ok(archive_document_chunks(pool(), doc.doc_id));
  auto created = text_of(pool(), "SELECT created_at AS value FROM chunks");

  // The heading changes after the id was made, so the same row must take the new value.
  chunk.heading_path = std::nullopt;
  ok(insert_chunks(pool(), std::vector{chunk}));
  auto rows = all_chunks();
  ASSERT_EQ(rows.size(), 1u);
  // The row was marked indexed before it was archived; reviving it sets the status back to
  // pending.
  EXPECT_EQ(rows[0].chunk.index_status, domain::IndexStatus::Pending);
  EXPECT_EQ(rows[0].chunk.heading_path, std::nullopt);
  EXPECT_EQ(chunks_where("lifecycle = 'active'"), 1);
  EXPECT_EQ(text_of(pool(), "SELECT created_at AS value FROM chunks"), created);
  EXPECT_EQ(rows[0].embedding, std::vector{1.0f});  // kept until the indexer rewrites it
}

TEST_F(IngestWritesTest, InsertChunksStopsAtTheFirstFailureKeepingEarlierRows) {
  auto doc = make_document("a.md");
  ok(upsert_document(pool(), doc));
  // This chunk's document is never stored, so its doc_id has no parent row.
  auto orphan = make_chunk(make_document("missing.md"), 0, "x");
  auto result =
      insert_chunks(pool(), std::vector{make_chunk(doc, 0, "a"), orphan, make_chunk(doc, 2, "c")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "FOREIGN KEY constraint failed");
  // The count tells three behaviours apart: 1 means "a" was kept and "c" was never tried, 0 would
  // mean a full rollback, and 2 would mean the bad row was skipped.
  EXPECT_EQ(chunks_where("1"), 1);
}

TEST_F(IngestWritesTest, ReplaceChunksArchivesOrDeletesTheOldOnesInOneTransaction) {
  for (bool delete_old : {false, true}) {
    SCOPED_TRACE(delete_old);
    // Each pass starts from empty tables. Chunks go first because they refer to documents.
    exec(pool(), "DELETE FROM chunks; DELETE FROM documents;");
    auto doc = make_document("a.md");
    ok(upsert_document(pool(), doc));
    ok(insert_chunks(pool(), std::vector{make_chunk(doc, 0, "a"), make_chunk(doc, 1, "b")}));
    // The unchanged chunk 0 keeps its id and is revived in place.
    auto replaced = ok(replace_chunks(pool(), doc.doc_id,
                                      std::vector{make_chunk(doc, 0, "a"), make_chunk(doc, 1, "B")},
                                      delete_old));
    // The result counts the chunks passed in, so the unchanged chunk 0 is included.
    EXPECT_EQ(replaced, 2u);
    EXPECT_EQ(chunks_where("lifecycle = 'active'"), 2);
    // "b" and "B" get different ids. Archiving leaves a, B and the old b, three rows with two
    // active; deleting removes the old b and leaves two.
    EXPECT_EQ(chunks_where("lifecycle = 'archived'"), delete_old ? 0 : 1);
    EXPECT_EQ(chunks_where("1"), delete_old ? 2 : 3);
    // Every row the replace touched carries its one time stamp.
    EXPECT_EQ(count(pool(), "SELECT COUNT(DISTINCT updated_at) FROM chunks"), 1);
  }
}

TEST_F(IngestWritesTest, AFailedReplaceLeavesTheOldChunksAsTheyWere) {
  auto doc = make_document("a.md");
  ok(upsert_document(pool(), doc));
  ok(insert_chunks(pool(), std::vector{make_chunk(doc, 0, "a"), make_chunk(doc, 1, "b")}));
  // Two new chunks at one position break the one-active-chunk-per-position rule.
  auto result = replace_chunks(
      pool(), doc.doc_id, std::vector{make_chunk(doc, 0, "x"), make_chunk(doc, 0, "y")}, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Storage);
  // A partial replace would show in these two counts: archiving that stuck would leave fewer than
  // 2 active chunks, and a kept "x" would make 3 rows.
  EXPECT_EQ(chunks_where("lifecycle = 'active'"), 2);
  EXPECT_EQ(chunks_where("1"), 2);
  EXPECT_EQ(ok(document_chunks(pool(), doc.doc_id)).at(0).chunk.chunk_text, "a");
}

TEST_F(IngestWritesTest, ActiveDocumentPathsAndArchivingTheirChunks) {
  // The second argument is the number of chunks. Paths are added out of order, so the list below
  // also proves the sorting.
  add_document("b.md", 2);
  auto a = add_document("a.md", 1);
  auto c = add_document("c.md", 0);
  ok(archive_document(pool(), c.doc_id));
  auto paths = ok(list_active_document_paths(pool()));
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].source_path, "a.md");
  EXPECT_EQ(paths[0].doc_id, a.doc_id);
  EXPECT_EQ(paths[1].source_path, "b.md");

  EXPECT_EQ(ok(archive_document_chunks(pool(), paths[1].doc_id)), 2u);
  // Only chunks that are still active are counted, so repeating the call returns 0. The one active
  // chunk left belongs to a.md.
  EXPECT_EQ(ok(archive_document_chunks(pool(), paths[1].doc_id)), 0u);
  EXPECT_EQ(chunks_where("lifecycle = 'active'"), 1);
}

TEST_F(IngestWritesTest, IngestRunIsRecordedAndClosed) {
  ok(insert_ingest_run(pool(), "run-1", "manual", "2026-01-01T00:00:00.000Z"));
  ok(insert_ingest_run(pool(), "run-2", "manual", "2026-01-01T00:00:01.000Z"));
  // Each total is a different single digit, so joining the columns gives "512346" and two swapped
  // columns would change the string.
  IngestRunTotals totals{.files_scanned = 5,
                         .documents_added = 1,
                         .documents_updated = 2,
                         .documents_deleted = 3,
                         .chunks_added = 4,
                         .chunks_removed = 6};
  ok(finish_ingest_run(pool(), "run-1", totals, {}));
  // The quotation marks check that messages are escaped when stored as JSON.
  std::vector<std::string> errors = {"a.md: read failed: denied", "b.md: \"quoted\""};
  ok(finish_ingest_run(pool(), "run-2", totals, errors));

  // The column text goes into the query unquoted, so an expression works too. The cast lets
  // numbers be compared as strings, and NULL stays NULL and arrives as nullopt.
  auto row = [&](std::string_view run, std::string_view column) {
    return text_of(pool(), fmt::format("SELECT CAST({} AS TEXT) AS value FROM ingest_runs WHERE "
                                       "run_id = '{}'",
                                       column, run));
  };
  // An empty error list closes the run as success with a NULL error_json; any entries make it
  // partial.
  EXPECT_EQ(row("run-1", "status"), "success");
  EXPECT_EQ(row("run-1", "error_json"), std::nullopt);
  EXPECT_EQ(row("run-1", "error_count"), "0");
  EXPECT_EQ(row("run-1",
                "files_scanned || documents_added || documents_updated || "
                "documents_deleted || chunks_added || chunks_removed"),
            "512346");
  EXPECT_NE(row("run-1", "finished_at"), std::nullopt);
  EXPECT_EQ(row("run-2", "status"), "partial");
  EXPECT_EQ(row("run-2", "error_count"), "2");
  EXPECT_EQ(nlohmann::json::parse(*row("run-2", "error_json")), nlohmann::json(errors));
  // run-2 started one second later. The statuses differ, so "partial" shows that the later run was
  // returned.
  EXPECT_EQ(ok(last_ingest_run(pool()))->status, "partial");
}

}  // namespace
}  // namespace quillmere::storage::sqlite::test
