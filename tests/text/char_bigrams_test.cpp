#include "text/char_bigrams.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/segment.hpp"

namespace quillmere::text {
namespace {

using Strings = std::vector<std::string>;

Strings bigrams_of_segmented(std::string_view text) {
  const std::string segmented = segment_words(text);
  Strings out;
  for (const CharBigram& bigram : segmented_bigrams(segmented)) {
    // The range runs from the first character to the second, with at most one blank between.
    const std::string_view range(segmented.data() + bigram.begin, bigram.end - bigram.begin);
    EXPECT_LE(range.size(), bigram.text.size() + 1) << text;
    EXPECT_TRUE(range.starts_with(bigram.text.substr(0, 3))) << text;
    out.push_back(bigram.text);
  }
  return out;
}

// The segmenter's own blanks join the characters of a run; the text's white space,
// punctuation and other scripts end it.
TEST(CharBigrams, FollowTheRunsOfTheTextBeforeItWasSegmented) {
  struct Case {
    const char* text;
    Strings bigrams;
  };
  const Case cases[] = {
      {"会形成独一无二的声波",
       {"会形", "形成", "成独", "独一", "一无", "无二", "二的", "的声", "声波"}},
      {"会形成 独一", {"会形", "形成", "独一"}},
      {"会形成\n独一", {"会形", "形成", "独一"}},
      {"形成，独一", {"形成", "独一"}},
      {"中文apt中文", {"中文", "中文"}},
      {"設定ファイルを", {"設定", "定フ", "ファ", "ァイ", "イル", "ルを"}},
      {"データー", {"デー", "ータ", "ター"}},
      {"猫", {}},
      {"plain English words", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(bigrams_of_segmented(c.text), c.bigrams) << c.text;
}

TEST(CharBigrams, JoiningTheSegmentedRunsGivesBackEachRunAndNoMore) {
  for (const char* text : {"会形成独一无二的声波", "设定ファイルを削除します。", "中文apt中文"}) {
    const std::string joined = join_segmented_runs(segment_words(text));
    for (std::string_view run : han_kana_runs(text))
      EXPECT_NE(joined.find(run), std::string::npos) << text << ": " << run;
  }
  // The text's own blank and the punctuation stay between the runs they part.
  const std::string joined = join_segmented_runs(segment_words("会形成 独一，无二"));
  EXPECT_EQ(joined.find("形成独一"), std::string::npos) << joined;
  EXPECT_EQ(joined.find("独一无二"), std::string::npos) << joined;
  EXPECT_EQ(joined.find("一，"), std::string::npos) << joined;  // the segmenter's blank stays
}

TEST(CharBigrams, RunsAreTheMaximalHanAndKanaStretches) {
  const std::string text = "apt 源列表 と設定ファイル、猫";
  std::vector<std::string_view> runs = han_kana_runs(text);
  EXPECT_EQ(runs, (std::vector<std::string_view>{"源列表", "と設定ファイル", "猫"}));
  EXPECT_TRUE(han_kana_runs("Prüfung клавиш 컴퓨터").empty());
}

}  // namespace
}  // namespace quillmere::text
