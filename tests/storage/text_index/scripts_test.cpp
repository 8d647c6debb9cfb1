// Words of every script in the index, and an index written with earlier word rules.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "index_fixture.hpp"
#include "support/multilingual.hpp"

namespace quillmere::storage::text_index {
namespace {

using namespace testing;
using quillmere::testing::kNoteLanguages;
using quillmere::testing::multilingual_note;
using quillmere::testing::TempDir;
using Ids = std::vector<std::string>;

// One document per language note, its chunk named after the language.
void add_language_notes(Bm25Index& index) {
  std::vector<Bm25Doc> docs;
  for (const char* language : kNoteLanguages) {
    const std::string text = multilingual_note(language);
    ASSERT_FALSE(text.empty()) << language;
    docs.push_back({language, text, "", ""});
  }
  add_all(index, docs);
}

TEST(Bm25Scripts, AWordFindsItsNoteAndItsAnagramFindsNothing) {
  TempDir dir;
  auto index = open_index(dir / "index", true);
  add_language_notes(index);
  struct Case {
    const char* language;
    const char* word;
    const char* anagram;  // the same letters in another order
  };
  const Case cases[] = {
      {"ru", "клавиш", "шивалк"},
      {"de", "Prüfung", "Prügunf"},
      {"de", "Tastenkombinationen", "Tastenkombinationne"},
      {"el", "υπολογιστή", "υπολογστιή"},
      {"ar", "الملاحظات", "الملاظحات"},
      {"he", "הפתקים", "הקפתים"},
      {"ko", "컴퓨터에", "터퓨컴에"},
      {"hi", "सुरक्षित", "सुक्षरित"},
      {"hi", "टिप्पणियाँ", "टिणप्पियाँ"},
      {"th", "คอมพิวเตอร์", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = search_ids(index, c.word);
    ASSERT_FALSE(found.empty()) << c.word;
    EXPECT_EQ(found.front(), c.language) << c.word;
    if (c.anagram) {
      EXPECT_EQ(search_ids(index, c.anagram), Ids{}) << c.anagram;
    }
  }
  // Case folds across scripts as before.
  EXPECT_EQ(search_ids(index, "PRÜFUNG КЛАВИШ").size(), 2u);
}

// Drops the record of the rules the index was written with, as an index of the earlier
// version has none.
void forget_text_rules(const std::filesystem::path& folder) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "bm25.sqlite").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM index_meta WHERE key = 'text_rules'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

TEST(Bm25Scripts, AnIndexOfEarlierRulesTakesNoUpdateUntilRewrittenWhole) {
  TempDir dir;
  const auto folder = dir / "index";
  {
    auto index = open_index(folder, true);
    add_all(index, {{"c_old", "клавиш", "", ""}});
    EXPECT_TRUE(index.written_with_current_rules());
  }
  forget_text_rules(folder);

  auto searching = open_index(folder, false);
  EXPECT_FALSE(searching.written_with_current_rules());
  {  // a rewrite dropped before its commit leaves the old index as it was
    auto writer = open_index(folder, true);
    auto refused = writer.upsert({"c_new", "Prüfung", "", ""});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("earlier version's word rules"), std::string::npos);
    EXPECT_FALSE(writer.remove(std::vector<std::string>{"c_old"}));
    ASSERT_TRUE(writer.start_rewrite());
    ASSERT_TRUE(writer.upsert({"c_new", "Prüfung", "", ""}));
  }
  EXPECT_FALSE(searching.written_with_current_rules());
  EXPECT_EQ(search_ids(searching, "клавиш"), Ids{"c_old"});

  auto writer = open_index(folder, true);
  ASSERT_EQ(writer.chunk_ids().value_or(Ids{}), Ids{"c_old"});
  ASSERT_TRUE(writer.start_rewrite());
  ASSERT_TRUE(writer.upsert({"c_old", "клавиш Prüfung", "", ""}));
  EXPECT_EQ(search_ids(searching, "Prüfung"), Ids{});  // not before the commit
  ASSERT_TRUE(writer.commit());
  EXPECT_TRUE(searching.written_with_current_rules());
  EXPECT_EQ(search_ids(searching, "Prüfung"), Ids{"c_old"});
  EXPECT_EQ(searching.live_docs(), 1u);
  // Updates go on as usual afterwards.
  ASSERT_TRUE(writer.upsert({"c_two", "Prüfung", "", ""}));
  ASSERT_TRUE(writer.commit());
  EXPECT_EQ(search_ids(searching, "Prüfung").size(), 2u);
}

}  // namespace
}  // namespace quillmere::storage::text_index
