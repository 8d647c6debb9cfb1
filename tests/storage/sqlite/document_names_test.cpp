// The in-memory name list: which documents a set of search texts finds, and in what order;
// and the list read ahead for the connections of a pool.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "storage/sqlite/document_names.hpp"

namespace quillmere::storage::sqlite {
namespace {

DocumentNames three_notes() {
  DocumentNames names;
  names.add("d0", "garden/Tomatoes.md", "Tomato Diary");
  names.add("d1", "work/周报.md", "Weekly");
  names.add("d2", "x/a.md", "Tips");
  return names;
}

TEST(DocumentNames, FindsEachDocumentOnceInListOrder) {
  const DocumentNames names = three_notes();
  struct Case {
    std::vector<std::string> needles;
    std::vector<std::size_t> found;
  };
  const std::vector<Case> cases = {
      {{"tomato"}, {0}},               // path and title both hold it: listed once
      {{"weekly", "garden"}, {0, 1}},  // any needle, list order whatever the needles' order
      {{"TIPS"}, {2}},                 // ASCII case is ignored on both sides
      {{"周报"}, {1}},                 // other bytes compare exactly
      {{"a.mdtips"}, {}},              // never across the end of a path
      {{".mdweekly"}, {}},             // nor across two documents
      {{""}, {0, 1, 2}},               // the empty text is in every name
      {{std::string("a\0b", 3)}, {}},  // a NUL byte is in none
      {{"nothing", std::string()}, {0, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(names.matching(c.needles), c.found) << c.needles[0];
}

TEST(DocumentNames, FoldsTheCaseOfEveryScript) {
  EXPECT_EQ(fold_case("ÉCOLE Straße AZaz09 ΤΑΞΊΔΙ Чай 周报"),
            "école straße azaz09 ταξίδι чай 周报");
  EXPECT_EQ(fold_case("AB\xff"), "ab\xff");  // not valid text: only ASCII letters fold
  DocumentNames names;
  names.add("d0", "ÉCOLE.md", "Ταξίδι");
  for (const char* needle : {"École", "école", "ÉCOLE", "ταξίδι", "ΤΑΞΊΔΙ"})
    EXPECT_EQ(names.matching(std::vector<std::string>{needle}), std::vector<std::size_t>{0})
        << needle;
  EXPECT_TRUE(names.matching(std::vector<std::string>{"ecole"}).empty());
}

// The index of byte pairs only narrows the search: on random names over a small alphabet
// (ASCII of both cases, a three-byte character and a byte that is never valid text) the
// matches equal a plain substring test of every document, for needles of any length.
TEST(DocumentNames, MatchesEqualAPlainSearchOfEveryDocument) {
  std::mt19937 random(22);
  const std::vector<std::string> units = {"a", "B", "b", "/", ".", "周", "\xff"};
  auto random_text = [&](std::size_t most) {
    std::string text;
    for (std::size_t n = random() % (most + 1); n > 0; --n) text += units[random() % units.size()];
    return text;
  };
  DocumentNames names;
  std::vector<std::pair<std::string, std::string>> folded;
  for (int i = 0; i < 300; ++i) {
    const std::string path = random_text(8), title = random_text(5);
    names.add("d" + std::to_string(i), path, title);
    folded.emplace_back(fold_case(path), fold_case(title));
  }
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> needles;
    for (std::size_t n = 1 + random() % 3; n > 0; --n) needles.push_back(random_text(4));
    // A needle may also start inside a three-byte character.
    if (round % 7 == 0) needles.push_back(std::string("周").substr(1) + random_text(2));
    std::vector<std::size_t> expected;
    for (std::size_t doc = 0; doc < folded.size(); ++doc) {
      for (const std::string& needle : needles) {
        const std::string wanted = fold_case(needle);
        if (folded[doc].first.find(wanted) != std::string::npos ||
            folded[doc].second.find(wanted) != std::string::npos) {
          expected.push_back(doc);
          break;
        }
      }
    }
    ASSERT_EQ(names.matching(needles), expected) << "round " << round;
  }
}

TEST(DocumentNames, VisitingStopsWhenAsked) {
  const DocumentNames names = three_notes();
  std::vector<std::size_t> seen;
  names.visit_matching(std::vector<std::string>{".md"}, [&](std::size_t position) {
    seen.push_back(position);
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
}

using namespace std::chrono_literals;
using test::ok;

using NamesReadAhead = test::DbTest;

TEST_F(NamesReadAhead, EachFreeConnectionGetsTheListAndStillSeesACommitAmongTheReads) {
  add_document("garden/tomatoes.md", 1);
  add_document("cooking/noodles.md", 1);
  for (const bool commit_between : {false, true}) {
    SCOPED_TRACE(commit_between ? "commits while the connections open" : "no commit");
    test::exec(pool(),
               "UPDATE documents SET source_title = 'Tomato diary' WHERE source_path = "
               "'garden/tomatoes.md'");
    // In the second round another process renames a note as each of the pool's later
    // connections opens, so that the connections' views and the list's differ; each must
    // still find the last name.
    int opened = 0;
    auto pool = ok(DbPool::open([&]() -> Result<Connection> {
      if (++opened > 1 && commit_between) {
        test::exec(this->pool(), "UPDATE documents SET source_title = 'Kale " +
                                     std::to_string(opened) +
                                     "' WHERE source_path = "
                                     "'garden/tomatoes.md'");
      }
      return Connection::open(path(), OpenMode::ReadWrite, 5s);
    }));
    ASSERT_TRUE(read_document_names_ahead(pool));
    ASSERT_EQ(opened, 4);

    std::vector<PooledConnection> held;
    for (int i = 0; i < 4; ++i) held.push_back(ok(pool.acquire()));
    for (PooledConnection& connection : held) {
      auto names =
          ok(in_read_transaction(*connection, [](Connection& c) { return document_names(c); }));
      const std::vector<std::string> wanted{commit_between ? "kale 4" : "tomato diary"};
      EXPECT_EQ(names->matching(wanted).size(), 1u);
      EXPECT_EQ(names->size(), 2u);
    }
  }
}

}  // namespace
}  // namespace quillmere::storage::sqlite
