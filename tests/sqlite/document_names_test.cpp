// The in-memory name list: which documents a set of search texts finds, and in what order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(DocumentNames, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(fold_ascii_case("ÉCOLE Straße AZaz09"), "École straße azaz09");
  DocumentNames names;
  names.add("d0", "ÉCOLE.md", "");
  EXPECT_EQ(names.matching(std::vector<std::string>{"École"}), std::vector<std::size_t>{0});
  EXPECT_TRUE(names.matching(std::vector<std::string>{"école"}).empty());
}

}  // namespace
}  // namespace quillmere::storage::sqlite
