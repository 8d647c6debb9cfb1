#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "retrieval/name_match.hpp"

namespace quillmere::retrieval {
namespace {

using Terms = std::vector<std::string>;
using testing::make_hit;

TEST(NameMatch, WholeQuestionKeyOrThreeQuartersOfTheTerms) {
  struct Case {
    Terms terms;
    std::string question, path, title;
    double score;
  };
  const Case cases[] = {
      {{"项目周报", "2024"}, "项目周报 2024", "notes/项目周报-2024.md", "", 1.0},
      {{"项目周报"}, "项目周报 2024", "a.md", "《项目周报·2024》", 1.0},
      {{"周报笔记"}, "周报笔记", "周报笔记本.md", "", 0.0},  // a 4-character key inside a name
      {{}, "项目周报 2024", "notes/项目周报-2024.md", "", 0.0},
      {{"garden", "budget", "notes", "winter"},
       "garden budget notes winter",
       "x.md",
       "Garden budget notes",
       0.675},
      {{"garden", "budget", "winter"}, "garden budget winter", "x.md", "Garden budget notes", 0.0},
      {{"garden", "notes"}, "my garden notes?", "Notes/Garden.md", "", 0.9},
      {{"notes/garden", "budget"}, "?", "Notes\\Garden\\Budget.md", "", 0.9},
      {{"garden"}, "my garden", "garden.md", "garden", 0.0},  // one term never scores
      // Function words count for nothing, whether in the name ("es" of every folder "*-es")
      // or not.
      {{"es", "un", "archivo"}, "es un archivo", "debian-es/archivo-un.md", "", 0.0},
      {{"of", "garden", "budget"}, "garden of budget", "x/budget-garden.md", "", 0.9},
      {{"garden"}, "garden?", "my-garden.md", "", 1.0},  // whole key of six characters
      // A note named exactly as asked matches at any length and in any script, case ignored
      // where the script has it; a name differing only in a combining mark is another name.
      {{"gina"}, "gina", "fixtures-he/gina.md", "הגינה מאחורי הבית", 1.0},
      {{"周报笔记"}, "周报笔记", "周报笔记.md", "", 1.0},
      {{"周报笔记"}, "周报笔记", "a.md", "周报笔记", 1.0},
      {{"रोटी"}, "रोटी", "hi/roti.md", "रोटी", 1.0},
      {{"خبز"}, "خبز؟", "ar/a.md", "خبز", 1.0},
      {{"ταξίδι"}, "ΤΑΞΊΔΙ", "el/Ταξίδι.md", "", 1.0},
      {{"чай"}, "Чай", "ru/ЧАЙ.md", "", 1.0},
      {{"ไม้มีเวลา"}, "ไม้มีเวลา", "th/a.md", "ไม่มีเวลา", 0.0},  // tone marks differ
      {{"फ़ाइलें"}, "फ़ाइलें", "hi/a.md", "फाइलें", 0.0},           // nukta or none
      {{"gina"}, "gina", "he/ginat-vradim.md", "", 0.0},    // inside a longer name only
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(name_match_score(c.terms, c.question, c.path, c.title), c.score)
        << c.question << " / " << c.path;
}

TEST(NameMatch, KeysPatternsAndScoreMerging) {
  EXPECT_EQ(normalize_name_key("Ab-c_D 1.2/ΣΑ"), "abcd12σα");  // each character on its own
  EXPECT_EQ(normalize_name_key("Ταξίδι ΣΤΗ Θεσσαλονίκη"), "ταξίδιστηθεσσαλονίκη");
  EXPECT_EQ(normalize_name_key("ก่อน-เวลา"), "ก่อนเวลา");  // the tone mark stays
  EXPECT_EQ(name_search_text("a%b_c"), "abc");
  EXPECT_EQ(name_search_text("%_"), "");

  std::vector<SearchHit> hits{make_hit("c1"), make_hit("c2")};
  hits[1].name_score = 0.7;
  add_name_match(hits, make_hit("c2"), 0.5);
  add_name_match(hits, make_hit("c1"), 0.8);
  add_name_match(hits, make_hit("c3"), 0.0);
  add_name_match(hits, make_hit("c4"), 0.9);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].name_score, 0.8);
  EXPECT_EQ(hits[1].name_score, 0.7);
  EXPECT_EQ(hits[2].chunk_id, "c4");
  EXPECT_EQ(hits[2].name_score, 0.9);
  EXPECT_EQ(hits[2].rrf_score, 0.0);
}

}  // namespace
}  // namespace quillmere::retrieval
