// Words of scripts other than Chinese and ASCII: whole runs of letters and marks, dictionary
// words for the unspaced scripts, and cuts of snippets between grapheme clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/multilingual.hpp"
#include "text/segment.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::text {
namespace {

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{segment_words(text)};
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

TEST(SegmentWords, KeepsWordsOfAlphabeticScriptsWhole) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"Prüfung", "Prüfung"},
      {"Die Prüfung", "Die   Prüfung"},
      {"Tastenkombinatiön.", "Tastenkombinatiön ."},
      {"e\u0301cole", "e\u0301cole"},  // a decomposed accent stays with its letter
      {"Straße2026", "Straße2026"},
      {"Сочетание клавиш", "Сочетание   клавиш"},
      {"υπολογιστή,", "υπολογιστή ,"},
      {"مُحَمَّد", "مُحَمَّد"},  // vowel marks
      {"שָׁלוֹם", "שָׁלוֹם"},  // points
      {"컴퓨터에 저장됩니다", "컴퓨터에   저장됩니다"},
      {"टिप्पणियाँ", "टिप्पणियाँ"},  // virama and candrabindu
      {"中文Prüfung测试", "中文 Prüfung 测试"},
      {"X光Ü", "X光 Ü"},  // a dictionary word of Chinese and ASCII keeps its letter
  };
  for (const auto& c : cases) EXPECT_EQ(segment_words(c.input), c.expected) << c.input;
}

TEST(SegmentWords, CutsUnspacedScriptsIntoDictionaryWords) {
  struct Case {
    std::string text, word;
  };
  const Case cases[] = {
      {"โปรแกรมจะบันทึกโน้ตไว้ในคอมพิวเตอร์ของคุณ", "คอมพิวเตอร์"},
      {"カタカナのテキスト", "テキスト"},
      {"ພາສາລາວ", "ພາສາ"},
      {"ភាសាខ្មែរគឺជាភាសាផ្លូវការ", "គឺជា"},
  };
  for (const auto& c : cases) {
    const auto cut = words(c.text);
    EXPECT_GT(cut.size(), 1u) << c.text;
    EXPECT_LT(cut.size(), utf8::char_count(c.text) / 2) << c.text;  // words, not letters
    std::string joined;
    for (const auto& w : cut) joined += w;
    EXPECT_EQ(joined, c.text);
    EXPECT_NE(std::find(cut.begin(), cut.end(), c.word), cut.end()) << segment_words(c.text);
  }
}

// No word of the fixtures is cut inside a cluster: none begins with a combining mark.
TEST(SegmentWords, NeverSeparatesAMarkFromItsLetter) {
  for (std::string_view language : testing::kNoteLanguages) {
    const std::string text = testing::multilingual_note(language);
    ASSERT_FALSE(text.empty()) << language;
    for (const auto& word : words(text)) {
      size_t pos = 0;
      EXPECT_FALSE(is_combining_mark(utf8::next(word, pos))) << language << ": " << word;
    }
  }
}

TEST(LeadingClusters, CutsBetweenGraphemeClusters) {
  struct Case {
    std::string text;
    size_t max_chars;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", 10, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"e\u0301e\u0301", 3, "e\u0301"},  // not "é" and a bare e
      {"กี่คน", 2, ""},                    // ก with two marks is one cluster of three
      {"กี่คน", 3, "กี่"},
      {"한국어", 2, "한국"},                // precomposed syllables
      {"\u1112\u1161\u11AB\u1100", 2, ""},  // a syllable of three conjoining jamo
      {"\u1112\u1161\u11AB\u1100", 3, "\u1112\u1161\u11AB"},
      {"বাংলা", 2, ""},  // ব with two spacing marks
      {"বাংলা", 3, "বাং"},
      {"مُحَمَّد", 3, "مُ"},
      {"👍🏽ok", 1, ""},  // an emoji with its skin tone
      {"👍🏽ok", 3, "👍🏽o"},
      {"a\r\nb", 2, "a"},  // CR LF is one cluster
  };
  for (const auto& c : cases)
    EXPECT_EQ(leading_clusters(c.text, c.max_chars), c.expected) << c.text << " " << c.max_chars;
}

}  // namespace
}  // namespace quillmere::text
