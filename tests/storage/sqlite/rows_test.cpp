// Reading records from real rows: enumeration words, the derived document lifecycle, the
// lenient tag and embedding columns.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace quillmere::storage::sqlite::test {
namespace {

class RowsTest : public DbTest {};

TEST_F(RowsTest, DocumentRowReadsEveryColumn) {
  auto doc = add_document("notes/a.md", 0);
  auto row = ok(get_document_by_path(pool(), "notes/a.md"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->doc_id, doc.doc_id);
  EXPECT_EQ(row->source_uri, doc.source_uri);
  EXPECT_EQ(row->source_type, domain::SourceType::Note);
  EXPECT_EQ(row->knowledge_stage, domain::KnowledgeStage::Opinion);
  EXPECT_EQ(row->lifecycle, domain::Lifecycle::Active);
  EXPECT_EQ(row->importance, 4);
  EXPECT_EQ(row->file_mtime_ms, 1700000000000);
  EXPECT_EQ(row->tags, (std::vector<std::string>{"rag", "notes"}));
  EXPECT_EQ(row->indexed_at, std::nullopt);
  EXPECT_EQ(row->created_at, row->updated_at);
}

TEST_F(RowsTest, StoredEnumerationWordsAreParsedLenientlyOrRejected) {
  auto doc = add_document("a.md", 1);
  auto id = ok(document_chunks(pool(), doc.doc_id)).at(0).chunk.chunk_id;
  // The capital P still parses, so a difference in case is tolerated; an unknown word, as below,
  // fails the whole read instead of falling back to a default.
  exec(pool(), "UPDATE chunks SET index_status = 'Pending'");
  EXPECT_EQ(ok(chunks_by_ids(pool(), std::vector{id})).at(0).chunk.index_status,
            domain::IndexStatus::Pending);

  exec(pool(), "UPDATE chunks SET index_status = 'done'");
  auto chunks = chunks_by_ids(pool(), std::vector{id});
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error().to_string(), "Invalid data: invalid value for index_status: done");

  struct Case {
    std::string update;
    std::string message;
  };
  // The rejected word is quoted back untrimmed: ' raw-ish' keeps its leading blank, which is why
  // two blanks follow the colon in the expected message.
  const Case cases[] = {
      {"UPDATE documents SET source_type = 'blog'", "invalid value for source_type: blog"},
      {"UPDATE documents SET knowledge_stage = ' raw-ish'",
       "invalid value for knowledge_stage:  raw-ish"},
      {"UPDATE documents SET lifecycle = 'gone'", "invalid value for lifecycle: gone"},
  };
  for (const auto& c : cases) {
    // All three columns are made valid again before each case. Otherwise 'blog' from the first
    // case would still be there in the second, and the error could name source_type instead of
    // knowledge_stage.
    exec(pool(),
         "UPDATE documents SET source_type = 'note', knowledge_stage = 'raw', "
         "lifecycle = 'active'");
    exec(pool(), c.update);
    auto row = get_document_by_path(pool(), "a.md");
    ASSERT_FALSE(row) << c.update;
    EXPECT_EQ(row.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(row.error().message(), c.message);
  }
}

TEST_F(RowsTest, DocLifecycleFoldsInTheUsersExclusion) {
  auto doc = add_document("a.md", 1);
  auto id = ok(document_chunks(pool(), doc.doc_id)).at(0).chunk.chunk_id;
  struct Case {
    std::string lifecycle;
    std::optional<std::string> reason;
    std::string expected;
  };
  // A known exclusion reason wins over the stored lifecycle: "forgotten" turns active into
  // deleted, and "archived" turns even deleted into archived. With NULL or an unknown reason the
  // stored lifecycle shows through, so archived with "something else" stays archived.
  const Case cases[] = {
      {"active", "forgotten", "deleted"},  {"active", "archived", "archived"},
      {"active", std::nullopt, "active"},  {"archived", std::nullopt, "archived"},
      {"deleted", "archived", "archived"}, {"archived", "something else", "archived"},
  };
  for (const auto& c : cases) {
    ok(execute(pool(), "UPDATE documents SET lifecycle = ?, excluded_reason = ?", c.lifecycle,
               c.reason));
    EXPECT_EQ(ok(chunks_by_ids(pool(), std::vector{id})).at(0).doc_lifecycle, c.expected)
        << c.lifecycle << " / " << c.reason.value_or("NULL");
  }
}

TEST_F(RowsTest, EmbeddingAndTagsNeverFailTheRecord) {
  auto doc = add_document("a.md", 1);
  auto id = ok(document_chunks(pool(), doc.doc_id)).at(0).chunk.chunk_id;
  // Queries again on every call, so each expectation sees the update made just before it.
  auto read = [&] { return ok(chunks_by_ids(pool(), std::vector{id})).at(0); };

  struct Case {
    std::string embedding_sql;
    std::optional<std::vector<float>> expected;
  };
  // An embedding is stored as 4-byte floats, low byte first: 0000803f is 0x3f800000, or 1.0, and
  // 000020c0 is 0xc0200000, or -2.5. NULL, an empty blob, a length that is no multiple of four and
  // a value of another storage class all read as no embedding, and the record still loads.
  const Case cases[] = {
      {"NULL", std::nullopt},
      {"x''", std::nullopt},
      {"x'000000000000'", std::nullopt},  // 6 bytes
      {"'text'", std::nullopt},
      {"x'0000803f000020c0'", std::vector<float>{1.0f, -2.5f}},
  };
  for (const auto& c : cases) {
    exec(pool(), "UPDATE chunks SET embedding = " + c.embedding_sql);
    EXPECT_EQ(read().embedding, c.expected) << c.embedding_sql;
  }

  // This text is not a JSON array, yet it yields tags: it is split at the comma, and the blank and
  // the # marks are dropped.
  exec(pool(), R"(UPDATE documents SET tags = '#a, #b')");
  EXPECT_EQ(read().tags, (std::vector<std::string>{"a", "b"}));
  exec(pool(), "UPDATE documents SET tags = x'5b5d'");  // a BLOB is not text
  EXPECT_TRUE(read().tags.empty());
}

TEST_F(RowsTest, MissingOrNullRequiredColumnsFailWithTheColumnName) {
  add_document("a.md", 1);
  // The query returns chunk_id alone, so the error names doc_id, a column the record needs and the
  // result lacks.
  auto missing = fetch_all(pool(), "SELECT chunk_id FROM chunks", ChunkRow::from_row);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Storage error: no column found for name: doc_id");

  // c.* supplies the chunk's own columns, so reading gets as far as source_title. That column
  // exists but is NULL, which gives a decoding error rather than the "no column found" of the case
  // above.
  auto null_text =
      fetch_all(pool(), "SELECT c.*, NULL AS source_title FROM chunks c", ChunkDocRow::from_row);
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error().message(),
            "error occurred while decoding column \"source_title\": unexpected NULL");
}

}  // namespace
}  // namespace quillmere::storage::sqlite::test
