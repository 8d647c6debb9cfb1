// The document and chunk statements outside the ingest passes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fixture.hpp"

namespace quillmere::storage::sqlite::test {
namespace {

class DocumentsTest : public DbTest {
 protected:
  // Goes through document_chunks, so it gives nothing for an archived, excluded or deleted
  // document even when its chunks are still active. Tests that need the chunks' own state use
  // count_active_chunks.
  std::vector<std::string> active_chunk_ids(const std::string& doc_id) {
    std::vector<std::string> ids;
    for (auto& row : ok(document_chunks(pool(), doc_id))) ids.push_back(row.chunk.chunk_id);
    return ids;
  }
  // Builds the statement from the given pieces, so the condition is raw SQL and "1" selects every
  // row. A null column comes back as the word NULL.
  std::string column(std::string_view table, std::string_view column, std::string_view where) {
    return text_of(pool(), fmt::format("SELECT {} AS value FROM {} WHERE {}", column, table, where))
        .value_or("NULL");
  }
};

TEST_F(DocumentsTest, PathLookupIsExact) {
  auto doc = add_document("Notes/A.md", 0);
  EXPECT_EQ(ok(get_document_by_path(pool(), "Notes/A.md"))->doc_id, doc.doc_id);
  // The variants differ from the stored path in letter case, a trailing blank, the separator, or
  // by being SQL text. The last would match every row if the path were pasted into the statement
  // instead of bound.
  for (std::string other : {"notes/a.md", "Notes/A.md ", "Notes\\A.md", "'Notes/A.md' OR 1=1"}) {
    EXPECT_FALSE(ok(get_document_by_path(pool(), other))) << other;
  }
}

TEST_F(DocumentsTest, LifecycleChangesTouchOnlyWhatTheySay) {
  auto doc = add_document("a.md", 2);
  auto where = "doc_id = '" + doc.doc_id + "'";
  auto before = column("documents", "updated_at", where);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a later time stamp

  ok(archive_document(pool(), doc.doc_id));
  EXPECT_EQ(column("documents", "lifecycle", where), "archived");
  // Time stamps have a fixed width, so comparing them as text compares them in time.
  EXPECT_GT(column("documents", "updated_at", where), before);
  EXPECT_EQ(ok(count_active_chunks(pool(), doc.doc_id)), 2);  // chunks untouched
  // The chunks are still active but their document is not, and document_chunks asks for both.
  EXPECT_TRUE(ok(document_chunks(pool(), doc.doc_id)).empty());

  ok(set_excluded_reason(pool(), doc.doc_id, "forgotten"));
  EXPECT_EQ(column("documents", "excluded_reason", where), "forgotten");
  ok(forget_document(pool(), doc.doc_id));
  EXPECT_EQ(column("documents", "lifecycle", where), "deleted");
  // Forgetting writes one time stamp to both columns.
  EXPECT_EQ(column("documents", "deleted_at", where), column("documents", "updated_at", where));

  // One restore undoes the archiving, the exclusion and the deletion together. The two chunks show
  // again without having been changed.
  ok(restore_document(pool(), doc.doc_id));
  EXPECT_EQ(column("documents", "lifecycle", where), "active");
  EXPECT_EQ(column("documents", "excluded_reason", where), "NULL");
  EXPECT_EQ(column("documents", "deleted_at", where), "NULL");
  EXPECT_EQ(active_chunk_ids(doc.doc_id).size(), 2u);

  // Unknown identifiers change nothing and are no error.
  ok(archive_document(pool(), "d_unknown"));
  ok(set_excluded_reason(pool(), "d_unknown", "archived"));
  ok(forget_document(pool(), "d_unknown"));
  ok(restore_document(pool(), "d_unknown"));
}

TEST_F(DocumentsTest, ExclusionHidesADocumentUntilCleared) {
  auto doc = add_document("a.md", 3);
  ok(set_excluded_reason(pool(), doc.doc_id, "archived"));
  EXPECT_TRUE(ok(document_chunks(pool(), doc.doc_id)).empty());
  ok(set_excluded_reason(pool(), doc.doc_id, std::nullopt));
  // The condition 1 holds for every row, which is enough because the test has a single document.
  EXPECT_EQ(column("documents", "excluded_reason", "1"), "NULL");
  EXPECT_EQ(active_chunk_ids(doc.doc_id).size(), 3u);
}

TEST_F(DocumentsTest, RestoreArchivedChunksOnlyWhenNoneIsActive) {
  auto doc = add_document("a.md", 2);
  auto other = add_document("b.md", 1);
  // This archives the chunks and leaves the document itself active, the state in which restoring
  // chunks matters.
  ok(archive_document_chunks(pool(), doc.doc_id));
  ok(archive_document_chunks(pool(), other.doc_id));
  EXPECT_EQ(ok(count_active_chunks(pool(), doc.doc_id)), 0);

  ok(restore_archived_chunks(pool(), doc.doc_id));
  EXPECT_EQ(ok(count_active_chunks(pool(), doc.doc_id)), 2);
  EXPECT_EQ(ok(count_active_chunks(pool(), other.doc_id)), 0);  // other documents untouched

  // With an active chunk present, archived history stays archived.
  ok(replace_chunks(pool(), doc.doc_id, std::vector{make_chunk(doc, 0, "fresh")}, false));
  ok(restore_archived_chunks(pool(), doc.doc_id));
  // Had the two old chunks come back as well, three identifiers would be listed. The expected one
  // is found by calling make_chunk again, which relies on equal arguments giving an equal
  // identifier.
  EXPECT_EQ(active_chunk_ids(doc.doc_id),
            (std::vector<std::string>{make_chunk(doc, 0, "fresh").chunk_id}));
}

TEST_F(DocumentsTest, MarkChunkErrorKeepsLifecycleAndStoresTheWholeMessage) {
  auto doc = add_document("a.md", 1);
  auto id = active_chunk_ids(doc.doc_id).at(0);
  // The text is 18 + 10000 = 10018 characters long, so a length limit anywhere on the way would
  // break the comparison below.
  std::string message = "embedding failed: " + std::string(10000, 'x');
  ok(mark_chunk_error(pool(), id, message));
  auto row = ok(chunks_by_ids(pool(), std::vector{id})).at(0);
  EXPECT_EQ(row.chunk.index_status, domain::IndexStatus::Error);
  EXPECT_EQ(row.chunk.index_error, message);
  EXPECT_EQ(column("chunks", "lifecycle", "1"), "active");
}

TEST_F(DocumentsTest, ChunksByIdsReturnsEachKnownChunkOfAnyLifecycle) {
  auto doc = add_document("a.md", 3);
  auto gone = add_document("gone.md", 1);
  auto ids = active_chunk_ids(doc.doc_id);
  auto gone_id = active_chunk_ids(gone.doc_id).at(0);
  // Both the chunk and its document are archived, so finding the chunk later shows that neither
  // lifecycle filters a lookup by identifier.
  ok(archive_document_chunks(pool(), gone.doc_id));
  ok(archive_document(pool(), gone.doc_id));

  struct Case {
    std::vector<std::string> ask;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{ids[1]}, {ids[1]}},
      {{ids[2], ids[0], ids[2]}, {ids[0], ids[2]}},  // duplicates once
      {{"c_unknown", ids[0], "x') OR ('1'='1"}, {ids[0]}},
      {{gone_id}, {gone_id}},
  };
  for (const auto& c : cases) {
    auto rows = ok(chunks_by_ids(pool(), c.ask));
    std::vector<std::string> got;
    for (auto& r : rows) got.push_back(r.chunk.chunk_id);
    // Both sides are sorted because the test does not fix the order in which the rows come back.
    std::ranges::sort(got);
    auto expected = c.expected;
    std::ranges::sort(expected);
    EXPECT_EQ(got, expected);
  }
  auto archived = ok(chunks_by_ids(pool(), std::vector{gone_id})).at(0);
  EXPECT_EQ(archived.doc_lifecycle, "archived");
  EXPECT_EQ(archived.source_path, "gone.md");

  // Far more identifiers than one statement usually sees.
  std::vector<std::string> many(5000, "c_none");
  // The one known identifier comes last, after 5000 unknown ones, so it would be missed if the
  // list were cut short.
  many.push_back(ids[0]);
  EXPECT_EQ(ok(chunks_by_ids(pool(), many)).size(), 1u);
}

TEST_F(DocumentsTest, DocumentChunksAreActiveChunksOfAVisibleDocumentInOrder) {
  auto doc = add_document("a.md", 0);
  std::vector<ChunkInsert> rows;
  // The rows go in as 2, 0, 1, so reading them back as 0, 1, 2 takes sorting by chunk_index and
  // not insertion order.
  for (int i : {2, 0, 1}) rows.push_back(make_chunk(doc, i, "text " + std::to_string(i)));
  ok(insert_chunks(pool(), rows));
  auto chunks = ok(document_chunks(pool(), doc.doc_id));
  ASSERT_EQ(chunks.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(chunks[i].chunk.chunk_index, i);
  // Title, stage and modification time belong to the document and are repeated on each of its
  // chunk rows.
  EXPECT_EQ(chunks[0].source_title, "Title of a.md");
  EXPECT_EQ(chunks[0].knowledge_stage, "opinion");
  EXPECT_EQ(chunks[0].doc_mtime_ms, 1700000000000);
  EXPECT_EQ(chunks[0].chunk.heading_path, "# Heading");
  EXPECT_EQ(chunks[0].chunk.start_char, 0);

  ok(replace_chunks(pool(), doc.doc_id, std::vector{make_chunk(doc, 0, "new")}, false));
  EXPECT_EQ(ok(document_chunks(pool(), doc.doc_id)).size(), 1u);  // archived chunks hidden
  EXPECT_TRUE(ok(document_chunks(pool(), "d_unknown")).empty());
  ok(forget_document(pool(), doc.doc_id));
  EXPECT_TRUE(ok(document_chunks(pool(), doc.doc_id)).empty());
}

TEST_F(DocumentsTest, StatsAndLastIngestRun) {
  auto fresh = ok(stats(pool()));
  // Counts cannot be negative, so a sum of zero means each of them is zero.
  EXPECT_EQ(fresh.documents + fresh.chunks + fresh.pending + fresh.indexed + fresh.error, 0);
  EXPECT_FALSE(ok(last_ingest_run(pool())));

  auto a = add_document("a.md", 3);
  auto b = add_document("b.md", 2);
  auto c = add_document("c.md", 1);
  ok(forget_document(pool(), c.doc_id));
  // Forgetting a document leaves its chunks active, so they are archived in a step of their own.
  ok(archive_document_chunks(pool(), c.doc_id));
  auto ids = active_chunk_ids(a.doc_id);
  ok(mark_chunks_indexed(pool(), std::vector{ids[0], ids[1]}));
  ok(mark_chunk_error(pool(), ids[2], "bad"));
  ok(archive_document_chunks(pool(), b.doc_id));
  ok(archive_document(pool(), b.doc_id));
  // Six chunks are stored, but b's two and c's one are archived. That leaves a's three: 2 indexed
  // + 1 in error + 0 pending.
  auto counts = ok(stats(pool()));
  EXPECT_EQ(counts.documents, 1);  // the archived and the forgotten one are not counted
  EXPECT_EQ(counts.chunks, 3);
  EXPECT_EQ(counts.pending, 0);
  EXPECT_EQ(counts.indexed, 2);
  EXPECT_EQ(counts.error, 1);

  // The pending chunks of a note the user took out (here as an ingest that read it again
  // left it: active, with its reason kept) wait for its restore, not for an ingest.
  auto d = add_document("d.md", 2);
  ok(set_excluded_reason(pool(), d.doc_id, "forgotten"));
  EXPECT_EQ(ok(stats(pool())).pending, 0);
  EXPECT_EQ(ok(count_indexable_pending_chunks(pool())), 0);
  // The reason is cleared by plain SQL so that nothing else about the document changes. That alone
  // makes its two chunks count as pending.
  ok(execute(pool(), "UPDATE documents SET excluded_reason = NULL WHERE doc_id = ?", d.doc_id));
  EXPECT_EQ(ok(stats(pool())).pending, 2);

  ok(insert_ingest_run(pool(), "run-old", "manual", "2026-01-01T00:00:00.000Z"));
  // Finishing this run matters for the end of the test: it keeps its success status when later
  // runs start, while an unfinished one is marked interrupted.
  ok(finish_ingest_run(pool(), "run-old", {}, {}));
  ok(insert_ingest_run(pool(), "run-new", "manual", "2026-01-02T00:00:00.000Z"));
  auto last = ok(last_ingest_run(pool()));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, "running");
  EXPECT_EQ(last->started_at, "2026-01-02T00:00:00.000Z");
  EXPECT_EQ(last->finished_at, std::nullopt);

  // A run still running when the next one starts was cut short.
  ok(insert_ingest_run(pool(), "run-next", "manual", "2026-01-03T00:00:00.000Z"));
  // The inner select orders the runs by start, then by insertion, so that they join in a
  // predictable sequence.
  EXPECT_EQ(text_of(pool(),
                    "SELECT group_concat(run_id || '=' || status, ' ') AS value FROM "
                    "(SELECT * FROM ingest_runs ORDER BY started_at, rowid)"),
            "run-old=success run-new=interrupted run-next=running");
}

TEST_F(DocumentsTest, StatsAddUpWhileChunksChangeState) {
  auto doc = add_document("a.md", 40);
  auto ids = active_chunk_ids(doc.doc_id);
  // Declared before the thread, so it is destroyed after it; the thread reads this flag until it
  // has been joined.
  std::atomic<bool> done{false};
  // Switches one chunk at a time to indexed and back to pending, going round all 40, while the
  // main thread reads the counts.
  std::jthread indexer([&] {
    for (size_t i = 0; !done; i = (i + 1) % ids.size()) {
      ok(mark_chunks_indexed(pool(), std::vector{ids[i]}));
      ok(execute(pool(), "UPDATE chunks SET index_status = 'pending' WHERE chunk_id = ?", ids[i]));
    }
  });
  // Mismatches are counted and checked at the end. An assertion that returned from inside the loop
  // would leave done unset, and the thread could not be joined.
  int mismatched = 0;
  for (int read = 0; read < 400; ++read) {
    // All counts must come from one view of the data. If a chunk were counted as pending and then,
    // after the switch, as indexed too, the sum would be 41 against 40 chunks.
    auto counts = ok(stats(pool()));
    if (counts.pending + counts.indexed + counts.error != counts.chunks) ++mismatched;
  }
  // The loop in the thread watches only this flag and not the stop request of std::jthread, whose
  // destructor would otherwise wait forever.
  done = true;
  EXPECT_EQ(mismatched, 0);
}

}  // namespace
}  // namespace quillmere::storage::sqlite::test
