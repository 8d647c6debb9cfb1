// Opening a knowledge base whose keyword index was written with the earlier word rules.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <utility>

#include "engine/engine.hpp"
#include "storage/sqlite/connect.hpp"
#include "storage/sqlite/documents.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "support/engine_folder.hpp"
#include "support/multilingual.hpp"
#include "text/utf8.hpp"

namespace quillmere::engine {
namespace {

using storage::text_index::Bm25Index;
using testing::kNoteLanguages;
using testing::multilingual_note;

// The earlier cutting: every character outside ASCII and the Chinese dictionary's range a
// word of its own.
std::string earlier_cut(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = text::utf8::next(text, pos);
    const bool alone = c >= 0x80 && !(c >= 0x4E00 && c <= 0x9FD5);
    if (alone) out += ' ';
    out += text.substr(start, pos - start);
    if (alone) out += ' ';
  }
  return out;
}

// Writes every document of the index again with the earlier cutting and drops the record of
// the rules, which the earlier version did not keep: the index such a version left behind.
void write_as_earlier_version(const config::Config& config) {
  auto pool = storage::sqlite::connect(config.sqlite_path);
  ASSERT_TRUE(pool);
  {
    auto index = Bm25Index::open_or_create(config.text_index_path, true);
    ASSERT_TRUE(index);
    auto ids = index->chunk_ids();
    ASSERT_TRUE(ids);
    auto rows = storage::sqlite::chunks_by_ids(*pool, *ids, storage::sqlite::VectorColumn::Omit);
    ASSERT_TRUE(rows);
    for (const auto& row : *rows) {
      ASSERT_TRUE(index->upsert({row.chunk.chunk_id, earlier_cut(row.chunk.chunk_text),
                                 earlier_cut(row.source_title),
                                 earlier_cut(row.chunk.heading_path.value_or(""))}));
    }
    ASSERT_TRUE(index->commit());
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((config.text_index_path / "bm25.sqlite").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM index_meta WHERE key = 'text_rules'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

using KeywordHits = std::vector<std::pair<std::string, float>>;

KeywordHits keyword_hits(const Engine& engine, std::string_view query) {
  retrieval::RetrievalRequest request;
  request.mode = domain::RetrievalMode::Keyword;
  auto outcome = engine.search({.query = std::string(query), .retrieval = request});
  EXPECT_TRUE(outcome) << outcome.error().to_string();
  KeywordHits hits;
  if (outcome) {
    for (const auto& hit : outcome->candidates)  // before the evidence cut
      hits.emplace_back(hit.source_path, hit.bm25_score.value_or(-1.0f));
  }
  return hits;
}

const char* const kQueries[] = {"клавиш",   "Prüfung", "υπολογιστή", "الملاحظات",  "הפתקים",
                                "컴퓨터에", "सुरक्षित",  "คอมพิวเตอร์",  "向量数据库", "Tomatoes"};

TEST(TextRulesRebuild, AnIndexOfTheEarlierRulesIsRebuiltOnOpenAndAnswersLikeAFreshOne) {
  testing::EngineFolder folder;
  folder.write_sample_vault();
  for (const char* language : kNoteLanguages)
    folder.note(std::string(language) + ".md", multilingual_note(language));
  std::vector<KeywordHits> fresh;
  {
    auto engine = folder.connect();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->ingest({}));
    for (const char* query : kQueries) fresh.push_back(keyword_hits(*engine, query));
    engine->release_writer();
  }
  ASSERT_FALSE(fresh[0].empty());
  EXPECT_EQ(fresh[0].front().first, "ru.md");

  write_as_earlier_version(folder.config());
  {  // the earlier index does not meet the new questions' words
    auto earlier = Bm25Index::open_or_create(folder.config().text_index_path, false);
    ASSERT_TRUE(earlier);
    EXPECT_FALSE(earlier->written_with_current_rules());
    auto hits = earlier->search("клавиш", 10, {});
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
  }

  std::vector<IngestProgress> progress;
  auto engine =
      Engine::connect(folder.config(), [&](IngestProgress p) { progress.push_back(std::move(p)); });
  ASSERT_TRUE(engine) << engine.error().to_string();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_TRUE(progress.front().message.starts_with(
      "rebuilding the keyword index for the new word rules: 0 / "))
      << progress.front().message;
  EXPECT_EQ(progress.back().done, progress.back().total);
  EXPECT_GT(progress.back().total, 8u);

  for (size_t i = 0; i < std::size(kQueries); ++i)
    EXPECT_EQ(keyword_hits(**engine, kQueries[i]), fresh[i]) << kQueries[i];
  EXPECT_TRUE(keyword_hits(**engine, "шивалк").empty());

  // Current now: the next opening has nothing to rebuild.
  auto current = Bm25Index::open_or_create(folder.config().text_index_path, false);
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->written_with_current_rules());
}

}  // namespace
}  // namespace quillmere::engine
