// The indexer with the generated embedding model, the real vector table and the real
// full-text index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "domain/hash/hash.hpp"
#include "fixture.hpp"

namespace quillmere::ingestion::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Passes calls through to the real model, except that the n-th call (from 1) fails or
// returns vectors one float short, or that every call from the n-th on fails.
class ScriptedEmbedder : public providers::EmbeddingProvider {
 public:
  // The first two faults hit one call only, so later batches show whether the run recovers. The
  // third lasts, so it shows whether the run gives up.
  enum class Fault { Fail, ShortVectors, BrokenFromThenOn };
  // Keeps a reference to the real model, which must outlive this object. The tests pass the model
  // held by the fixture's stores.
  ScriptedEmbedder(const providers::EmbeddingProvider& real, size_t faulty_call, Fault fault)
      : real_(real), faulty_call_(faulty_call), fault_(fault) {}

  std::string_view model_name() const override { return real_.model_name(); }
  size_t dim() const override { return real_.dim(); }
  Result<std::vector<providers::Embedding>> embed(
      const std::vector<std::string>& texts) const override {
    ++calls_;
    // Has to come before the pass-through below, which would otherwise let every call after the
    // n-th reach the real model.
    if (fault_ == Fault::BrokenFromThenOn && calls_ >= faulty_call_)
      return fail(Error::provider("model crashed"));
    if (calls_ != faulty_call_) return real_.embed(texts);
    if (fault_ != Fault::ShortVectors) return fail(Error::provider("model crashed"));
    auto vectors = real_.embed(texts);
    // The number of vectors stays right and the call succeeds, so the fault surfaces only when the
    // vectors are written to the table.
    for (auto& v : *vectors) v.pop_back();
    return vectors;
  }

 private:
  const providers::EmbeddingProvider& real_;
  size_t faulty_call_;
  Fault fault_;
  // Mutable because embed is const in the interface. Failed calls count too, and each new embedder
  // starts again from zero.
  mutable size_t calls_ = 0;
};

class IndexerTest : public VaultTest {
 protected:
  // One note with `chunks` pending chunks, written straight into the database.
  void add_pending(std::string_view rel_path, int chunks) {
    // The id is derived from the path, so each call in a test needs its own path to add a separate
    // document.
    sql::DocumentUpsert doc{.doc_id = domain::hash::doc_id(rel_path),
                            .source_path = std::string(rel_path),
                            .source_title = "Title of " + std::string(rel_path),
                            .content_hash = "h",
                            .embedding_model = config_.embedding_model,
                            .index_version = "4"};
    std::vector<sql::ChunkInsert> rows;
    for (int i = 0; i < chunks; ++i) {
      // Position and path make each text different, so no two chunks share a content hash.
      std::string text = fmt::format("chunk {} of {} 知识笔记", i, rel_path);
      auto hash = domain::hash::content_hash(text);
      // Odd positions get a heading path and even ones none, so a batch of two or more covers both
      // forms. Token count and offsets are fixed fillers that do not describe the text.
      rows.push_back({.chunk_id = domain::hash::chunk_id(doc.doc_id, i, hash),
                      .doc_id = doc.doc_id,
                      .chunk_index = i,
                      .heading_path = i % 2 ? std::optional<std::string>("A > B") : std::nullopt,
                      .chunk_text = text,
                      .token_count = 8,
                      .content_hash = hash,
                      .start_char = 0,
                      .end_char = 1});
    }
    ok(sql::write_document_with_chunks(pool(), doc, rows, sql::OldChunks::Archive));
  }

  // Without an embedder the fixture's real model is used, and without a record list the callback
  // stays empty. Records are appended, so a caller that reuses a list must clear it or count on
  // from its old size.
  indexer::IndexReport index(const indexer::IndexOptions& options,
                             const providers::EmbeddingProvider* embedder = nullptr,
                             std::vector<IngestProgress>* records = nullptr) {
    ProgressCallback progress;
    if (records) progress = [records](IngestProgress p) { records->push_back(std::move(p)); };
    return ok(indexer::index_pending(config_, pool(), embedder ? *embedder : *stores().embedder,
                                     stores().vectors, stores().text_index, options, progress));
  }

  int64_t chunks_in(std::string_view status) {
    return count(fmt::format("SELECT COUNT(*) FROM chunks WHERE index_status = '{}'", status));
  }
};

TEST_F(IndexerTest, BatchesWriteBothStoresAndReportProgress) {
  // With batches of 64 this splits into 64, 64 and 2, so the last batch is a short one.
  add_pending("a.md", 130);
  std::vector<IngestProgress> records;
  auto report = index({.limit = std::nullopt, .batch_size = 64, .ensure_vector_index = true},
                      nullptr, &records);
  auto record = [](std::string message, uint64_t done) {
    return IngestProgress{IngestPhase::Index, std::move(message), done, 130};
  };
  // The first record comes before any work with 0 done, then one follows each batch. The last
  // belongs to the index check, which is why it repeats 130.
  EXPECT_THAT(records,
              ElementsAre(record("130 chunk(s) pending", 0), record("indexed 64 / 130", 64),
                          record("indexed 128 / 130", 128), record("indexed 130 / 130", 130),
                          record("checking whether a vector ANN index is needed", 130)));
  EXPECT_EQ(report.indexed, 130u);
  EXPECT_EQ(report.embedded, 130u);
  EXPECT_EQ(report.failed, 0u);
  EXPECT_EQ(report.vector_rows, 130u);
  EXPECT_EQ(report.bm25_docs, 130u);
  // The check ran and decided against an index, which is reported as text. With the check switched
  // off, as in the second run below, the field has no value at all.
  EXPECT_EQ(report.vector_index,
            "skipped (130 rows < threshold 65536 (IVF_PQ needs >= 256); using flat scan)");
  EXPECT_TRUE(report.errors.empty());
  EXPECT_EQ(chunks_in("indexed"), 130);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE embedding IS NOT NULL AND "
                  "index_error IS NULL"),
            130);
  expect_stores_match();
  auto hits = ok(stores().text_index.search("chunk 77", 5, {}));
  EXPECT_FALSE(hits.empty());

  // Indexed again from scratch: still one vector row and one document per chunk.
  ok(sql::reset_active_chunks(pool(), sql::now_rfc3339()));
  records.clear();
  auto again = index({.limit = std::nullopt, .batch_size = 100, .ensure_vector_index = false},
                     nullptr, &records);
  // The counts must stay at 130 and not reach 260: writing a chunk again replaces its old entry in
  // both stores.
  EXPECT_EQ(again.indexed, 130u);
  EXPECT_EQ(again.vector_rows, 130u);
  EXPECT_EQ(again.bm25_docs, 130u);
  EXPECT_EQ(again.vector_index, std::nullopt);
  // One record for the pending count, then 100 and 130. There is no record for the index check
  // because it is switched off.
  EXPECT_EQ(records.size(), 3u);

  auto idle = index({.limit = std::nullopt, .batch_size = 64, .ensure_vector_index = true}, nullptr,
                    &records);
  // The list was not cleared after the run above, which left 3 records, so position 3 is the first
  // record of this one.
  EXPECT_EQ(records.at(3), (IngestProgress{IngestPhase::Index, "0 chunk(s) pending", 0, 0}));
  EXPECT_EQ(idle.indexed + idle.failed + idle.embedded, 0u);
  // The row count describes the whole table, not the work of this run, so it stays at 130 when
  // nothing was pending.
  EXPECT_EQ(idle.vector_rows, 130u);
}

TEST_F(IndexerTest, LimitBoundsTheFetch) {
  add_pending("a.md", 64);
  // A limit of 0 means nothing at all, unlike nullopt, which sets no limit. A batch size of 0 also
  // ends without work instead of looping, so all 64 chunks are still pending for the third call.
  auto none = index({.limit = 0, .batch_size = 64, .ensure_vector_index = false});
  EXPECT_EQ(none.indexed, 0u);
  auto no_batch = index({.limit = std::nullopt, .batch_size = 0, .ensure_vector_index = false});
  EXPECT_EQ(no_batch.indexed, 0u);

  std::vector<IngestProgress> records;
  auto ten =
      index({.limit = 10, .batch_size = 64, .ensure_vector_index = false}, nullptr, &records);
  EXPECT_EQ(ten.indexed, 10u);
  // The announced total is already cut to the limit, so progress can reach its end.
  EXPECT_EQ(records.front().message, "10 chunk(s) pending");
  EXPECT_EQ(chunks_in("pending"), 54);
  // The first chunks in document and position order were taken.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE index_status = 'indexed' AND "
                  "chunk_index < 10"),
            10);
}

// One batch the model fails does not stop the others while the model still works; a model
// that fails every call ends the loop and later chunks wait for the next run.
TEST_F(IndexerTest, EmbeddingFailureMarksItsBatch_andStopsTheRunOnlyWhenTheModelIsBroken) {
  const std::string crashed = "embedding failed: Provider error: model crashed";
  add_pending("a.md", 12);
  // Call 2 carries the second batch of four, which holds positions 4 to 7. The query on the error
  // rows below relies on that.
  ScriptedEmbedder once(*stores().embedder, 2, ScriptedEmbedder::Fault::Fail);
  auto report = index({.limit = std::nullopt, .batch_size = 4, .ensure_vector_index = true}, &once);
  EXPECT_EQ(report.indexed, 8u);
  EXPECT_EQ(report.failed, 4u);
  // Counts only chunks that got vectors, so the failed batch is missing here.
  EXPECT_EQ(report.embedded, 8u);
  EXPECT_THAT(report.errors, ElementsAre(crashed));
  // Each chunk of the batch stores the message itself, although the report lists it once for the
  // whole batch.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE index_status = 'error' AND chunk_index "
                  "BETWEEN 4 AND 7 AND index_error = '" +
                  crashed + "'"),
            4);
  EXPECT_EQ(chunks_in("indexed"), 8);
  EXPECT_EQ(report.vector_rows, 8u);

  add_pending("b.md", 12);
  // Call 1 still works, so the twelve new chunks end up as 4 indexed, 4 failed and 4 never tried.
  ScriptedEmbedder broken(*stores().embedder, 2, ScriptedEmbedder::Fault::BrokenFromThenOn);
  auto stopped =
      index({.limit = std::nullopt, .batch_size = 4, .ensure_vector_index = false}, &broken);
  EXPECT_EQ(stopped.indexed, 4u);
  EXPECT_EQ(stopped.failed, 4u);
  EXPECT_THAT(stopped.errors, ElementsAre(crashed));
  // Chunks that were not tried must stay pending and not be marked as errors, or the next run
  // would not pick them up.
  EXPECT_EQ(chunks_in("pending"), 4);
}

TEST_F(IndexerTest, StoreFailuresMarkTheirBatchAndTheNextBatchFollows) {
  add_pending("a.md", 12);
  // Vectors of the wrong width fail the vector write of the second batch only.
  ScriptedEmbedder embedder(*stores().embedder, 2, ScriptedEmbedder::Fault::ShortVectors);
  auto report =
      index({.limit = std::nullopt, .batch_size = 4, .ensure_vector_index = false}, &embedder);
  EXPECT_EQ(report.indexed, 8u);
  EXPECT_EQ(report.failed, 4u);
  // The model did return vectors for all three batches, so all 12 count as embedded although 4 of
  // them could not be stored.
  EXPECT_EQ(report.embedded, 12u);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_THAT(report.errors[0],
              AllOf(StartsWith("vector table write failed: Invalid data: "),
                    HasSubstr(fmt::format("has dimension {}", stores().embedder->dim() - 1))));
  EXPECT_EQ(chunks_in("error"), 4);
  // The first and third batches contribute 4 rows each; the refused batch leaves none behind.
  EXPECT_EQ(report.vector_rows, 8u);

  // The embedding column cannot be written: a warning, and the chunks are still indexed.
  exec(
      "CREATE TRIGGER no_vectors BEFORE UPDATE OF embedding ON chunks "
      "BEGIN SELECT RAISE(ABORT, 'embedding column refused'); END;");
  add_pending("b.md", 3);
  auto warned = index({.limit = std::nullopt, .batch_size = 64, .ensure_vector_index = false});
  // Only the three new chunks are taken: the four marked as errors above are not fetched again.
  // The trigger blocks just the copy of the vector in the chunks table, while both search stores
  // still accept the batch.
  EXPECT_EQ(warned.indexed, 3u);
  EXPECT_EQ(warned.failed, 0u);
  // The message goes to the error list although nothing failed, so a non-empty list alone does not
  // mean that chunks were lost.
  EXPECT_THAT(warned.errors,
              ElementsAre(AllOf(StartsWith("chunk vectors were not written (retrieval still "
                                           "works; adjacent expansion degrades): Storage error: "),
                                HasSubstr("embedding column refused"))));
}

TEST_F(IndexerTest, TextIndexWithoutWriterFailsEveryBatchAfterTheVectorWrite) {
  add_pending("a.md", 6);
  // Opens its own set of stores on the fixture's data folder. Only the text index lacks a writer;
  // the vector table can still be written.
  auto read_only = SearchStores::open(config_, /*text_index_writable=*/false);
  auto report = ok(indexer::index_pending(
      config_, pool(), *read_only.embedder, read_only.vectors, read_only.text_index,
      {.limit = std::nullopt, .batch_size = 4, .ensure_vector_index = false}));
  EXPECT_EQ(report.failed, 6u);
  EXPECT_EQ(report.indexed, 0u);
  // Six chunks in batches of 4 make two batches with one message each. Unlike a broken model, a
  // failing text index does not end the loop.
  ASSERT_EQ(report.errors.size(), 2u);
  EXPECT_THAT(report.errors[0], StartsWith("BM25 write failed: "));
  // The vector write comes first and is not undone when the text index refuses the batch. The rows
  // therefore exist while their chunks are marked as errors.
  EXPECT_EQ(report.vector_rows, 6u);
  EXPECT_EQ(report.bm25_docs, 0u);
  // The vector copy in the chunks table is also written before the failure, so it is present on
  // rows in the error state.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE index_status = 'error' AND embedding IS "
                  "NOT NULL AND index_error LIKE 'BM25 write failed: %'"),
            6);
}

TEST_F(IndexerTest, PendingChunksOfInactiveDocumentsAreNeitherCountedNorFetched) {
  add_pending("archived.md", 2);
  add_pending("excluded.md", 3);
  add_pending("live.md", 4);
  // Changes only the document row. Its chunks stay active and pending, so it is the state of the
  // document that has to keep them out.
  exec("UPDATE documents SET lifecycle = 'archived' WHERE source_path = 'archived.md'");
  // The lifecycle is left alone here, which makes the exclusion reason the only ground for
  // skipping this document.
  exec("UPDATE documents SET excluded_reason = 'forgotten' WHERE source_path = 'excluded.md'");
  std::vector<IngestProgress> records;
  auto report = index({.limit = std::nullopt, .batch_size = 64, .ensure_vector_index = false},
                      nullptr, &records);
  EXPECT_EQ(report.indexed, 4u);
  // The total is 4 and not 9. If the skipped chunks were counted, progress would never reach its
  // end.
  EXPECT_EQ(records.back(), (IngestProgress{IngestPhase::Index, "indexed 4 / 4", 4, 4}));
  // The 2 archived and 3 excluded chunks keep their status; skipping them is not recorded as an
  // error.
  EXPECT_EQ(chunks_in("pending"), 5);
}

}  // namespace
}  // namespace quillmere::ingestion::test
