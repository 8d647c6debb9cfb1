/*
 * Drives Bm25Index on real folders: a writer upserts, removes and commits, the same or another
 * instance searches, and the tests compare the chunk ids that come back. Updates stay pending
 * until a commit and are lost when the index is closed without one. One instance at a time can
 * hold a folder for writing, while read-only instances need no lock and refuse updates. Further
 * tests cover ranking after removals, how text and questions are split into terms, and opening
 * failures that must leave existing files untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <sqlite3.h>

#include "index_fixture.hpp"
#include "support/eventually.hpp"
#include "support/thread_state.hpp"

namespace quillmere::storage::text_index {
namespace {

using namespace testing;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
using Ids = std::vector<std::string>;
using namespace std::chrono_literals;

// Compared in full with to_string(), so the "Index error: " prefix and the asterisks are part of
// the expectation.
constexpr const char* kReadOnlyText =
    "Index error: this BM25 index was opened **read-only** (to coexist with another writer); "
    "reopen it with Bm25Index::open_or_create for writing";

TEST(Bm25Index, OpeningCreatesMissingFoldersAndAnEmptyIndex) {
  TempDir dir;
  // Opening without a writer still creates the missing parent folders and a searchable, empty
  // index.
  auto index = open_index(dir / "a/b/text_index", false);
  EXPECT_FALSE(index.has_writer());
  EXPECT_EQ(index.live_docs(), 0u);
  EXPECT_TRUE(search_ids(index, "anything").empty());
}

TEST(Bm25Index, UpdatesBecomeVisibleOnlyAtCommit) {
  TempDir dir;
  auto writer = open_index(dir.path(), true);
  auto reader = open_index(dir.path(), false);
  ASSERT_TRUE(writer.upsert({"c_1", "hello world", "", ""}));
  // Even the writer's own instance does not find its pending document; both instances see it from
  // the commit on.
  EXPECT_TRUE(search_ids(writer, "hello").empty());
  EXPECT_TRUE(search_ids(reader, "hello").empty());
  EXPECT_EQ(reader.live_docs(), 0u);
  ASSERT_TRUE(writer.commit());
  EXPECT_EQ(search_ids(writer, "hello"), Ids{"c_1"});
  EXPECT_EQ(search_ids(reader, "hello"), Ids{"c_1"});
  EXPECT_EQ(reader.num_docs(), 1u);
  EXPECT_TRUE(writer.commit());  // nothing pending
}

TEST(Bm25Index, UpsertKeepsOneDocumentPerChunk) {
  TempDir dir;
  auto index = open_index(dir.path(), true);
  ASSERT_TRUE(index.upsert({"c_1", "first version", "", ""}));
  // Both versions fall into one commit and the later one wins. The third version further down
  // replaces a document that is already committed, which is the other way a duplicate could arise.
  ASSERT_TRUE(index.upsert({"c_1", "second version", "", ""}));
  ASSERT_TRUE(index.commit());
  EXPECT_EQ(index.live_docs(), 1u);
  EXPECT_TRUE(search_ids(index, "first").empty());
  EXPECT_EQ(search_ids(index, "second"), Ids{"c_1"});

  add_all(index, {{"c_1", "third version", "", ""}});
  EXPECT_EQ(index.live_docs(), 1u);
  EXPECT_TRUE(search_ids(index, "second").empty());
  EXPECT_EQ(search_ids(index, "version"), Ids{"c_1"});
}

// Searches rank from counts and rows remembered per committed index, which the writer's own
// instance follows commit by commit; a removal must reach both, and the in-memory ranking
// must still equal FTS5's own and a fresh index's.
TEST(Bm25Index, RemovedDocumentsLeaveSearchesAndTheirStatistics) {
  TempDir dir;
  auto index = open_index(dir.path(), true);
  auto reader = open_index(dir.path(), false);
  add_all(index, {{"c_1", "tomato sun water", "", ""},
                  {"c_2", "tomato basil", "", ""},
                  {"c_3", "tomato tomato sun", "", ""}});
  ASSERT_EQ(search_ids(index, "tomato sun").size(), 3u);  // remembered from here on
  ASSERT_EQ(search_ids(reader, "tomato sun").size(), 3u);

  // An id that is not in the index is ignored and does not fail the removal of the others.
  ASSERT_TRUE(index.remove(Ids{"c_3", "c_unknown"}));
  EXPECT_EQ(search_ids(reader, "tomato sun").size(), 3u);  // until the commit
  ASSERT_TRUE(index.commit());
  EXPECT_EQ(reader.live_docs(), 2u);

  TempDir other;
  auto fresh = open_index(other.path(), true);
  // Holds just the two documents that survive the removal, so its scores are the ones to reach.
  // Had the counts of c_3 lingered, the scores would be computed for three documents instead of
  // two and would differ.
  add_all(fresh, {{"c_1", "tomato sun water", "", ""}, {"c_2", "tomato basil", "", ""}});
  auto expected = fresh.search("tomato sun", 10, {});
  ASSERT_TRUE(expected);
  ASSERT_EQ(ids(*expected), (Ids{"c_1", "c_2"}));
  // `index` made the removal itself, while `reader` has to notice a commit made by another
  // instance; both must drop what they remembered.
  for (const Bm25Index* searcher : {&index, &reader}) {
    auto remembered = searcher->search("tomato sun", 10, {});
    auto exhaustive = searcher->search("tomato sun", 10, {.exhaustive = true});
    ASSERT_TRUE(remembered && exhaustive);
    EXPECT_EQ(ids(*remembered), ids(*expected));
    EXPECT_EQ(ids(*exhaustive), ids(*expected));
    // EXPECT_EQ on the ids does not stop the test, so the smaller size keeps the subscripts in
    // range after a mismatch.
    for (size_t i = 0; i < std::min(remembered->size(), expected->size()); ++i) {
      // The two ways of searching one index must agree to the last bit. Against the separately
      // built index, a few units of float rounding are allowed.
      EXPECT_EQ((*remembered)[i].score, (*exhaustive)[i].score) << i;
      EXPECT_FLOAT_EQ((*remembered)[i].score, (*expected)[i].score) << i;
    }
  }

  EXPECT_EQ(reader.remove(Ids{"c_1"}).error().to_string(), kReadOnlyText);
}

TEST(Bm25Index, ChunkIdsAreExactKeys) {
  TempDir dir;
  auto index = open_index(dir.path(), true);
  add_all(index, {{"c_ABC 数据库", "shared", "", ""}, {"c_abc 数据库", "shared", "", ""}});
  EXPECT_EQ(index.live_docs(), 2u);
  auto found = search_ids(index, "shared");
  // Both documents have the same text, so their scores give no order to rely on; sorting makes the
  // comparison independent of it.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Ids{"c_ABC 数据库", "c_abc 数据库"}));
  EXPECT_TRUE(search_ids(index, "abc").empty());  // the id is not a searchable text
}

TEST(Bm25Index, TermsFollowTheAnalyser) {
  TempDir dir;
  auto index = open_index(dir.path(), true);
  // The limit lies between 39 and 40 characters: the word of 39 is found, while the one of 40 and
  // the longer digest are not indexed. They stand in the same document, so a dropped word does not
  // take its neighbours with it.
  const std::string word39(39, 'q');
  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  add_all(index, {{"c_long", word39 + " " + std::string(40, 'z') + " " + digest, "", ""},
                  {"c_case", "Ünïcödé ÉTÉ", "", ""},
                  {"c_empty", "body only", "", ""}});
  EXPECT_EQ(search_ids(index, word39), Ids{"c_long"});
  EXPECT_TRUE(search_ids(index, std::string(40, 'z')).empty());
  EXPECT_TRUE(search_ids(index, digest).empty());
  // Lower-case "été" finds "ÉTÉ", so case folding reaches beyond ASCII.
  EXPECT_EQ(search_ids(index, "été"), Ids{"c_case"});
  EXPECT_EQ(search_ids(index, "BODY"), Ids{"c_empty"});
}

TEST(Bm25Index, QuestionsNeverBreakTheQuery) {
  TempDir dir;
  auto index = open_index(dir.path(), true);
  add_all(index, {{"c_1", "alpha beta gamma", "", ""}});
  // These hold nothing to search for, or characters and words that mean something in FTS5's query
  // syntax, such as quotation marks, NEAR, a column filter or a lone parenthesis. Passed on
  // unescaped, several would be syntax errors.
  const char* questions[] = {
      "",         "   ",           "？！。",       "\"unclosed alpha", "AND OR NOT",
      "alpha*",   "title:alpha",   "-alpha +beta", "NEAR(alpha",       "(((",
      "\"\"\"\"", "alpha\\\"beta", "^alpha",       "{content}: alpha", "alpha\x00beta"};
  for (const char* question : questions) {
    auto hits = index.search(question, 10, {{"\"\\  \"", "\\\"", "   "}, 2.0f, 1.5f});
    EXPECT_TRUE(hits) << question << ": " << hits.error().to_string();
  }
  EXPECT_TRUE(search_ids(index, "   ").empty());
  EXPECT_TRUE(search_ids(index, "？！。").empty());
  EXPECT_EQ(search_ids(index, "\"unclosed alpha"), Ids{"c_1"});
  // The colon is not a column filter; the question is cut into words. No text contains "title",
  // but one matching word is enough for a hit.
  EXPECT_EQ(search_ids(index, "title:alpha"), Ids{"c_1"});
  // A required term made of quotation marks and blanks is ignored; one with marks inside
  // is the phrase of its words.
  EXPECT_EQ(search_ids(index, "alpha", {{"\" \"", "\"beta\" gamma"}, 1, 1}), Ids{"c_1"});
  // The required phrase does occur in c_1, but the question's own word does not. A required term
  // narrows the hits and never adds one.
  EXPECT_EQ(search_ids(index, "zeta", {{"\"alpha beta"}, 1, 1}), Ids{});
}

TEST(Bm25Index, ChineseAndLatinMixedTextIsFoundByItsWords) {
  TempDir dir;
  auto index = open_index(dir.path(), true);
  // The three texts separate words from phrases: c_adjacent has 向量 and 数据库 side by side, c_apart
  // has them in reverse order with a character between, and c_one has only 向量. As a plain question
  // 向量数据库 finds all three; as a required term it must occur as a phrase, which leaves c_adjacent.
  add_all(index, {{"c_adjacent", "我们用向量数据库做语义检索，SQLite的FTS5做全文索引", "", ""},
                  {"c_apart", "数据库和向量是两回事", "", ""},
                  {"c_one", "向量很重要", "本地知识库", ""}});
  auto all = search_ids(index, "向量数据库");
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (Ids{"c_adjacent", "c_apart", "c_one"}));
  EXPECT_EQ(search_ids(index, "向量数据库", {{"向量数据库"}, 1, 1}), Ids{"c_adjacent"});
  // FTS5 stands between Chinese characters without blanks and is still a term of its own, found in
  // lower case.
  EXPECT_EQ(search_ids(index, "fts5 全文索引"), Ids{"c_adjacent"});
  // 知识库 occurs only in the third field of c_one, so that field is searched as well as the text.
  EXPECT_EQ(search_ids(index, "知识库"), Ids{"c_one"});
}

TEST(Bm25Index, InstanceWithoutWriterRefusesUpdates) {
  TempDir dir;
  auto index = open_index(dir.path(), false);
  auto upserted = index.upsert({"c_1", "hello", "", ""});
  ASSERT_FALSE(upserted);
  EXPECT_EQ(upserted.error().to_string(), kReadOnlyText);
  // Commit is refused for want of a writer even though nothing is pending, whereas closing such an
  // instance succeeds.
  EXPECT_EQ(index.commit().error().to_string(), kReadOnlyText);
  EXPECT_EQ(index.live_docs(), 0u);
  EXPECT_TRUE(std::move(index).close());
}

TEST(Bm25Index, CloseDiscardsUncommittedUpdatesAndFreesTheFolder) {
  TempDir dir;
  auto first = open_index(dir.path(), true);
  add_all(first, {{"c_kept", "kept", "", ""}});
  ASSERT_TRUE(first.upsert({"c_lost", "lost", "", ""}));
  ASSERT_TRUE(std::move(first).close());

  // The time limit shows that close() itself gives up the lock, so the next writer gets in without
  // a long wait.
  auto start = std::chrono::steady_clock::now();
  auto second = open_index(dir.path(), true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(search_ids(second, "kept"), Ids{"c_kept"});
  EXPECT_TRUE(search_ids(second, "lost").empty());
}

TEST(Bm25Index, SecondWriterIsRefusedWhileTheFirstHoldsTheFolder) {
  TempDir dir;
  auto holder = open_index(dir.path(), true);
  auto start = std::chrono::steady_clock::now();
  // Three attempts with 20 ms each make the 0.06 seconds in the message and the lower bound of 60
  // ms. The delay therefore follows the last refused attempt too; pauses only between attempts
  // would add up to 40 ms.
  auto second = Bm25Index::open_or_create(dir.path(), true, {.attempts = 3, .delay = 20ms});
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ErrorKind::Index);
  EXPECT_NE(second.error().message().find("still held after 0.06 seconds"), std::string::npos)
      << second.error().message();
  EXPECT_NE(second.error().message().find("is held by another writer"), std::string::npos);
  EXPECT_GE(waited, 60ms);
  EXPECT_TRUE(Bm25Index::open_or_create(dir.path(), false));  // searching needs no lock
}

TEST(Bm25Index, AWriterFailureThatIsNotTheLockSaysWhatHappened) {
  TempDir dir;
  { open_index(dir.path(), false); }
  // The index already exists at this point, so the lock is the only obstacle left. A directory
  // under the lock file's name makes opening it fail, which must not be reported as another writer
  // holding it.
  std::filesystem::create_directory(dir / "writer.lock");  // the lock file cannot be opened
  auto writer = Bm25Index::open_or_create(dir.path(), true);
  ASSERT_FALSE(writer);
  EXPECT_FALSE(writer.error().is_busy());
  EXPECT_EQ(writer.error().message().find("still held"), std::string::npos)
      << writer.error().message();
  EXPECT_NE(writer.error().message().find("could not open the lock file"), std::string::npos);

  TempDir busy;
  auto holder = open_index(busy.path(), true);
  // The counterpart: a lock that is really held gives a busy error, even after a single attempt.
  auto second = Bm25Index::open_or_create(busy.path(), true, {.attempts = 1});
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_busy());
}

TEST(Bm25Index, WriterReleasedDuringTheAttemptsIsTaken) {
  TempDir dir;
  auto holder = std::make_optional(open_index(dir.path(), true));
  const pid_t opener = quillmere::testing::current_thread_id();
  // Ends the releaser's polling if the opener comes back without ever being seen asleep. This flag
  // and the holder are declared before the thread, so the jthread is joined before either is
  // destroyed, even when an assertion leaves the test early.
  std::atomic<bool> returned{false};
  std::jthread releaser([&] {
    // Released only once the opener has been refused and waits for its next try.
    EXPECT_TRUE(quillmere::testing::eventually(
        [&] { return returned || quillmere::testing::is_asleep(opener); }));
    ASSERT_TRUE(std::move(*holder).close());
  });
  auto second = Bm25Index::open_or_create(dir.path(), true);
  returned = true;
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(second->has_writer());
}

TEST(Bm25Index, RefusesAFolderItCannotUseAndChangesNothing) {
  TempDir dir;
  write_file(dir / "corrupt/bm25.sqlite", "this is not an index, but the user's data");
  auto corrupt = Bm25Index::open_or_create(dir / "corrupt", true);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind(), ErrorKind::Index);
  EXPECT_NE(corrupt.error().message().find("could not open or create"), std::string::npos)
      << corrupt.error().message();
  EXPECT_EQ(read_file(dir / "corrupt/bm25.sqlite"), "this is not an index, but the user's data");

  {  // an index of another schema
    // The inner scope closes the index before SQLite edits the file directly below.
    auto other = open_index(dir / "other", false);
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "other/bm25.sqlite").c_str(), &db), SQLITE_OK);
    // Without a WHERE clause this overwrites every value in index_meta, so the recorded schema can
    // no longer match.
    sqlite3_exec(db, "UPDATE index_meta SET value = 'older layout'", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // Taken after the edit, so the comparison covers just the refused opening, which must not alter
  // a single byte.
  auto before = read_file(dir / "other/bm25.sqlite");
  auto mismatch = Bm25Index::open_or_create(dir / "other", false);
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().message().find("schema does not match"), std::string::npos);
  EXPECT_EQ(read_file(dir / "other/bm25.sqlite"), before);

  write_file(dir / "file", "x");
  // A regular file stands where a parent folder is needed, so creating the folders fails. That is
  // an Io error, not an Index error.
  auto under_file = Bm25Index::open_or_create(dir / "file/text_index", false);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind(), ErrorKind::Io);
}

TEST(Bm25Index, SearchesRunBesideUpdatesAndCommits) {
  TempDir dir;
  auto index = open_index(dir.path(), true);
  std::atomic<bool> stop = false;
  std::atomic<int> failures = 0;
  std::vector<std::jthread> searchers;
  for (int t = 0; t < 4; ++t) {
    searchers.emplace_back([&] {
      while (!stop) {
        // The limit of 100 exceeds the 50 documents written in total. A lower one, say 12, could
        // cut the list to a size that is no multiple of 5 and look like a torn batch. Before the
        // first commit there are 0 hits, which passes as well.
        auto hits = index.search("common", 100, {});
        // Batches of 5 are committed at once, so a search sees whole batches only.
        if (!hits || hits->size() % 5 != 0) ++failures;
      }
    });
  }
  for (int batch = 0; batch < 10; ++batch) {
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(index.upsert({fmt::format("c_{}_{}", batch, i), "common words", "", ""}));
    }
    ASSERT_TRUE(index.commit());
  }
  stop = true;
  // Joins the searchers, so `failures` is final when it is checked.
  searchers.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(index.live_docs(), 50u);
}

}  // namespace
}  // namespace quillmere::storage::text_index
