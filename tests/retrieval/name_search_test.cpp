// The name search: which notes' first chunks the statement reads, and how they join the
// hits of a pass.
#include <gtest/gtest.h>

#include "retrieval/name_match.hpp"
#include "retrieval/query_terms.hpp"
#include "storage/sqlite/connect.hpp"
#include "storage/sqlite/documents.hpp"
#include "storage/sqlite/query.hpp"
#include "storage/sqlite/retrieval_reads.hpp"
#include "vault.hpp"

namespace quillmere::retrieval::pass_test {
namespace {

using NameSearch = VaultTest;

std::set<std::string> paths_of_rows(const std::vector<storage::sqlite::ChunkDocRow>& rows) {
  std::set<std::string> paths;
  for (const auto& row : rows) paths.insert(row.source_path);
  return paths;
}

std::vector<storage::sqlite::ChunkDocRow> named(const FixtureKb& kb,
                                                std::vector<std::string> terms) {
  std::vector<std::string> texts;
  for (const std::string& term : terms) texts.push_back(name_search_text(term));
  // Every named note ranks alike, so the newest come first.
  auto rows = storage::sqlite::name_matched_first_chunks(
      kb.pool(), texts, kNameMatchRows, [](std::string_view, std::string_view) { return 1.0; });
  if (!rows) throw std::runtime_error(rows.error().to_string());
  return *rows;
}

TEST_F(NameSearch, TheStatementReadsTheFirstCurrentChunkOfVisibleNotesNewestFirst) {
  // Path or title, case-insensitive for ASCII; the first chunk only.
  auto rows = named(kb_, {"rust", "番茄"});
  EXPECT_EQ(paths_of_rows(rows), (std::set<std::string>{"garden/tomatoes.md", "en/rust.md"}));
  for (const auto& row : rows) EXPECT_EQ(row.chunk.chunk_index, 0);

  // After an edit the superseded first chunk is not read.
  FixtureNote edited = vault_notes()[0];
  edited.chunks[0] = "番茄改成每周浇水三次。";
  auto current = kb_.edit_note(edited);
  rows = named(kb_, {"番茄"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].chunk.chunk_id, current[0]);

  // Notes set aside or archived are not read; "%" and "_" are dropped from a term, so a
  // term of only those matches every visible note.
  kb_.exclude_note("en/rust.md", "forgotten");
  kb_.archive_note("cooking/noodles.md");
  EXPECT_EQ(named(kb_, {"%_"}).size(), 3u);
  EXPECT_TRUE(named(kb_, {"rust"}).empty());

  // A term is only ever bound.
  EXPECT_TRUE(named(kb_, {"x' OR 1=1 --"}).empty());
  EXPECT_EQ(named(kb_, {"%"}).size(), 3u);
}

TEST_F(NameSearch, AtMostTwentyNotesAreReadNewestFirst) {
  for (int i = 0; i < 22; ++i) {
    kb_.add_note({.path = "reports/" + std::to_string(i) + ".md",
                  .title = "周报 " + std::to_string(i),
                  .chunks = {"内容"},
                  .mtime_ms = kMarch2024 + i});
  }
  // The weekly report of the vault is newest; then the numbered ones, newest first.
  auto rows = named(kb_, {"周报"});
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0].source_path, "work/weekly-report.md");
  EXPECT_EQ(rows[1].source_path, "reports/21.md");
  EXPECT_EQ(rows[19].source_path, "reports/3.md");

  // Notes without a current chunk give way to older ones.
  auto db = storage::sqlite::connect(dir_.path() / "data" / "rag.sqlite");
  ASSERT_TRUE(db);
  for (int i = 19; i < 22; ++i) {
    ASSERT_TRUE(
        storage::sqlite::execute(*db, "UPDATE chunks SET lifecycle = 'archived' WHERE doc_id = ?",
                                 FixtureKb::doc_id_of("reports/" + std::to_string(i) + ".md")));
  }
  rows = named(kb_, {"周报"});
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[1].source_path, "reports/18.md");
  EXPECT_EQ(rows[19].source_path, "reports/0.md");
}

TEST_F(NameSearch, NotesNamedAsAskedComeFirstThenTheBestNamedNewestFirst) {
  // Newer notes: 22 whose longer names hold the question's whole key, and 3 that hold only
  // one of its two terms (which scores nothing).
  for (int i = 0; i < 22; ++i) {
    kb_.add_note({.path = "weekly/issue-259" + std::to_string(i) + ".md",
                  .title = "Issue 259" + std::to_string(i),
                  .chunks = {"内容"},
                  .mtime_ms = kMarch2024 + 100 + i});
  }
  for (int i = 0; i < 3; ++i) {
    kb_.add_note({.path = "weekly/issue-" + std::to_string(i) + ".md",
                  .title = "Issue " + std::to_string(i),
                  .chunks = {"内容"},
                  .mtime_ms = kMarch2024 + 200 + i});
  }
  // The older notes named exactly as asked: by the file name, and by the title.
  kb_.add_note({.path = "weekly/issue-259.md",
                .title = "Weekly",
                .chunks = {"内容"},
                .mtime_ms = kMarch2024 + 1});
  kb_.add_note(
      {.path = "misc/notes.md", .title = "Issue 259", .chunks = {"内容"}, .mtime_ms = kMarch2024});

  const std::string question = "issue-259";
  std::vector<SearchHit> hits;
  ASSERT_TRUE(add_name_matches(kb_.pool(), extract_query_terms(question), question, hits));
  ASSERT_EQ(hits.size(), static_cast<size_t>(kNameMatchRows));
  EXPECT_EQ(hits[0].source_path, "weekly/issue-259.md");
  EXPECT_EQ(hits[1].source_path, "misc/notes.md");
  EXPECT_EQ(hits[2].source_path, "weekly/issue-25921.md");
  EXPECT_EQ(hits[19].source_path, "weekly/issue-2594.md");
  for (const SearchHit& hit : hits) EXPECT_EQ(hit.name_score, 1.0) << hit.source_path;

  // Among notes that name the question only in part, the better share of terms comes first.
  kb_.add_note({.path = "garden/budget-winter.md",
                .title = "Garden notes",
                .chunks = {"内容"},
                .mtime_ms = kMarch2024 - 2});
  for (int i = 0; i < 20; ++i) {
    kb_.add_note({.path = "garden/budget-" + std::to_string(i) + ".md",
                  .title = "Garden notes",
                  .chunks = {"内容"},
                  .mtime_ms = kMarch2024 + 300 + i});
  }
  const std::string partly = "garden budget winter notes";
  std::vector<SearchHit> named;
  ASSERT_TRUE(add_name_matches(kb_.pool(), extract_query_terms(partly), partly, named));
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(named[0].source_path, "garden/budget-winter.md");
  EXPECT_EQ(named[0].name_score, 0.9);
}

TEST_F(NameSearch, RenamesAreSeenWhicheverConnectionCommitsThem) {
  ASSERT_TRUE(named(kb_, {"lettuce"}).empty());
  // Another pool on the file stands for another process.
  auto other = storage::sqlite::connect(dir_.path() / "data" / "rag.sqlite");
  ASSERT_TRUE(other);
  const std::string sql = "UPDATE documents SET source_title = ? WHERE source_path = ?";
  ASSERT_TRUE(storage::sqlite::execute(*other, sql, "Lettuce", "garden/tomatoes.md"));
  EXPECT_EQ(paths_of_rows(named(kb_, {"lettuce"})), std::set<std::string>{"garden/tomatoes.md"});

  // Every connection of the fixture's own pool, each of which may hold the old names.
  for (int round = 0; round < 6; ++round) {
    const std::string title = "Kale " + std::to_string(round);
    ASSERT_TRUE(storage::sqlite::execute(kb_.pool(), sql, title, "garden/tomatoes.md"));
    auto rows = named(kb_, {"kale " + std::to_string(round)});
    ASSERT_EQ(rows.size(), 1u) << round;
    EXPECT_EQ(rows[0].source_title, title);
  }
}

TEST_F(NameSearch, CaseIsIgnoredInEveryScriptThatHasIt) {
  kb_.add_note({.path = "school/ÉCOLE Notes.md", .title = "Straße", .chunks = {"内容"}});
  kb_.add_note({.path = "el/Ταξίδι.md", .title = "ЧАЙ", .chunks = {"内容"}});
  struct Case {
    std::string term;
    bool found;
  };
  const std::vector<Case> cases = {
      {"cole notes", true}, {"ÉCOLE", true},  {"école", true}, {"straße", true},
      {"STRASSE", false},   {"ταξίδι", true}, {"чай", true},   {"ταξιδι", false},
  };
  for (const Case& c : cases) EXPECT_EQ(named(kb_, {c.term}).size(), c.found ? 1u : 0u) << c.term;
}

TEST_F(NameSearch, MatchesRaiseHitsOrJoinTheListWithoutRecallValues) {
  const std::string report = chunks_of("work/weekly-report.md")[0];
  std::vector<SearchHit> hits(1);
  hits[0].chunk_id = report;
  hits[0].name_score = 0.95;
  const std::vector<std::string> terms = {"项目", "周报"};
  // The question's terms are in the title, but the question is not the title itself.
  ASSERT_TRUE(add_name_matches(kb_.pool(), terms, "项目的周报", hits));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].name_score, 0.95);  // the larger score stays

  std::vector<SearchHit> fresh;
  ASSERT_TRUE(add_name_matches(kb_.pool(), terms, "项目的周报", fresh));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].chunk_id, report);
  EXPECT_EQ(fresh[0].name_score, 0.9);
  EXPECT_EQ(fresh[0].rrf_score, 0.0);
  EXPECT_FALSE(fresh[0].vector_distance);
  EXPECT_FALSE(fresh[0].bm25_score);

  // One of two terms in the name scores nothing: the row is read but not added.
  std::vector<SearchHit> half;
  const std::vector<std::string> one_of_two = {"项目", "预算"};
  ASSERT_TRUE(add_name_matches(kb_.pool(), one_of_two, "项目 预算", half));
  EXPECT_TRUE(half.empty());
}

}  // namespace
}  // namespace quillmere::retrieval::pass_test
