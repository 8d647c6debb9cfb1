/*
 * Checks how a question is turned into a retrieval plan: intent, stage mode, time range, exact
 * terms and tags. Most cases go through plan() with a fixed current time, so relative dates such
 * as "last month" have one right answer. The helpers for others' views, month shifts and recent
 * spans are also called directly for edge cases that a whole plan would hide. The parts are not
 * independent: a time range found in the question can change the intent.
 */
#include <gtest/gtest.h>

#include <limits>

#include "fixtures.hpp"
#include "retrieval/planner/planner.hpp"

namespace quillmere::retrieval::planner {
namespace {

using domain::Collection;
using testing::utc_ms;

// Noon rather than midnight, so a range that ends now differs from one that ends with the day.
const int64_t kNow = utc_ms(2025, 3, 15, 12);
constexpr int64_t kDay = calendar::kMsPerDay;

// Intent and stage are decided separately: a summary or an opinion question can be limited to
// opinions or merely prefer them. In "我们怎么看" the character before the phrase is 们, not 我, so it
// counts as a view of others and gets PreferOpinion.
TEST(Planner, IntentAndStageMode) {
  struct Case {
    std::string question;
    QueryIntent intent;
    StageMode stage;
  };
  const Case cases[] = {
      {"我觉得这个方案怎么样", QueryIntent::Opinion, StageMode::OpinionOnly},
      {"我怎么看这件事", QueryIntent::Opinion, StageMode::OpinionOnly},
      {"自己的看法", QueryIntent::Opinion, StageMode::OpinionOnly},
      {"我想知道他的看法", QueryIntent::Opinion, StageMode::PreferOpinion},
      {"我想知道Bob怎么看", QueryIntent::Opinion, StageMode::PreferOpinion},
      {"我想知道 他 怎么看", QueryIntent::Opinion, StageMode::PreferOpinion},  // blanks skipped
      {"我们怎么看", QueryIntent::Opinion, StageMode::PreferOpinion},
      {"张三的看法", QueryIntent::Opinion, StageMode::PreferOpinion},
      {"的看法是我的", QueryIntent::Opinion, StageMode::OpinionOnly},  // phrase at the start
      {"我以前怎么写周报", QueryIntent::Opinion, StageMode::PreferOpinion},
      {"总结一下我对比两种方案的看法", QueryIntent::Summary, StageMode::OpinionOnly},
      {"两种索引的区别", QueryIntent::Comparison, StageMode::PreferOpinion},
      {"比较一下架构的演变", QueryIntent::Comparison, StageMode::PreferOpinion},
      {"架构怎么变的", QueryIntent::Evolution, StageMode::PreferOpinion},
      {"向量检索的原理", QueryIntent::Fact, StageMode::PreferOpinion},
  };
  for (const auto& c : cases) {
    RetrievalPlan p = plan(c.question, Collection::All, kNow);
    EXPECT_EQ(p.intent, c.intent) << c.question;
    EXPECT_EQ(p.stage_mode, c.stage) << c.question;
  }
}

// Blanks before the phrase are skipped, so "GPT4 如何理解" is judged by the 4. With nothing before the
// phrase there is nobody else to ask about. In "我的看法和他的看法" the first occurrence follows 我, and the
// later 他 is not looked at.
TEST(Planner, OthersViewLooksAtTheCharacterBeforeEachPhrasesFirstOccurrence) {
  EXPECT_TRUE(asks_about_others_view("她们的想法"));
  EXPECT_TRUE(asks_about_others_view("GPT4 如何理解"));
  EXPECT_FALSE(asks_about_others_view("的看法"));
  EXPECT_FALSE(asks_about_others_view("  的看法"));            // only white space before it
  EXPECT_FALSE(asks_about_others_view("我的看法和他的看法"));  // only the first occurrence counts
  EXPECT_FALSE(asks_about_others_view("普通问题"));
}

TEST(Planner, DateRanges) {
  struct Case {
    std::string question;
    std::optional<TimeRange> range;
  };
  // Ranges include both ends, so each stops one millisecond before the next year or month begins.
  // December takes its end from January of the following year.
  auto year = [](int64_t y) { return TimeRange{utc_ms(y, 1, 1), utc_ms(y + 1, 1, 1) - 1}; };
  auto month = [](int64_t y, unsigned m) {
    return TimeRange{utc_ms(y, m, 1), utc_ms(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - 1};
  };
  // Recent spans count back whole days from the current moment and are not aligned to midnight. A
  // week is 7 days, a month 30 and a year 365, so "最近3个月" gives 90.
  auto recent = [](int64_t days) { return TimeRange{kNow - days * kDay, kNow}; };
  // An impossible month leaves the whole year, and a written year wins over a relative word, as in
  // "2023年和今年". "今年" stops at the current time, while "本月" runs to the end of the month. A recent
  // span whose number or unit can't be used falls back to 90 days: "最近3651天" and "最近0天" both do.
  const Case cases[] = {
      {"2024年的计划", year(2024)},
      {"2024-02 的周报", TimeRange{utc_ms(2024, 2, 1), utc_ms(2024, 2, 29, 23, 59, 59, 999)}},
      {"2024/3/5 会议", month(2024, 3)},
      {"2024.12月", month(2024, 12)},
      {"2024年13月", year(2024)},
      {"2024 3月", year(2024)},  // a blank after the year is not skipped
      {"2024年99999999999月", year(2024)},
      {"12024", year(2024)},
      {"1899年", std::nullopt},
      {"3000年", std::nullopt},
      {"2023年和今年", year(2023)},
      {"前年", year(2023)},
      {"去年和今年", year(2024)},
      {"上一年", year(2024)},
      {"今年", TimeRange{utc_ms(2025, 1, 1), kNow}},
      {"本年度", TimeRange{utc_ms(2025, 1, 1), kNow}},
      {"上个月", month(2025, 2)},
      {"上月", month(2025, 2)},
      {"这个月", month(2025, 3)},
      {"本月", month(2025, 3)},
      {"最近3个月", recent(90)},
      {"最近两周", recent(14)},
      {"最近3星期", recent(21)},
      {"最近十五天", recent(15)},
      {"最近二十天", recent(20)},
      {"最近二十五日", recent(25)},
      {"最近十天", recent(10)},
      {"最近三五天", recent(3)},
      {"最近2年", recent(730)},
      {"近七天", recent(7)},
      {"最近3651天", recent(90)},
      {"最近0天", recent(90)},
      {"最近的3天", recent(90)},
      {"最近十十天", recent(90)},
      {"最近3次", recent(90)},
      {"近期", recent(90)},
      {"这几天", recent(90)},
      {"这几个月", recent(90)},
      {"附近3公里", std::nullopt},
      {"没有时间", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plan(c.question, Collection::All, kNow).time_range, c.range) << c.question;
}

// Only the default Fact intent gives way to Evolution; an intent recognised from the wording, such
// as Summary or Opinion, stays although a range was found.
TEST(Planner, RangeFromTheQuestionTurnsFactIntoEvolution) {
  EXPECT_EQ(plan("2024年的计划", Collection::All, kNow).intent, QueryIntent::Evolution);
  EXPECT_EQ(plan("2024年的总结", Collection::All, kNow).intent, QueryIntent::Summary);
  EXPECT_EQ(plan("我觉得2024年如何", Collection::All, kNow).intent, QueryIntent::Opinion);
}

TEST(Planner, LastMonthInJanuaryIsDecemberOfThePreviousYear) {
  EXPECT_EQ(plan("上月", Collection::All, utc_ms(2025, 1, 10)).time_range,
            (TimeRange{utc_ms(2024, 12, 1), utc_ms(2025, 1, 1) - 1}));
  // The result is the first of the month, so the 31st can't overflow a shorter month. Thirteen
  // months back from January 2025 is twelve to January 2024 and one more to December 2023.
  EXPECT_EQ(shift_months({2025, 1, 31}, -13), (calendar::Date{2023, 12, 1}));
  EXPECT_EQ(shift_months({2025, 11, 5}, 2), (calendar::Date{2026, 1, 1}));
  EXPECT_EQ(shift_months({calendar::kMaxYear, 12, 1}, 1), std::nullopt);
  // Even without a shift, the last supported December gives no range, since the month after it has
  // no date.
  EXPECT_EQ(month_range({calendar::kMaxYear, 12, 1}, 0), std::nullopt);
}

// The year is written out in the question, yet without a valid current date no range is read, and
// so the intent stays Fact instead of becoming Evolution.
TEST(Planner, NowWithoutACalendarDateGivesNoRangeAtAll) {
  RetrievalPlan p = plan("2024年的计划", Collection::All, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(p.time_range, std::nullopt);
  EXPECT_EQ(p.intent, QueryIntent::Fact);
}

// The order is by bytes: capitals come before small letters and ASCII before Chinese. Case is
// kept, so API and api are two terms. A quoted phrase is a term of its own, and the ASCII words
// inside it are collected as well.
TEST(Planner, ExactTermsAreQuotedPhrasesAndAsciiWordsSortedAndUnique) {
  struct Case {
    std::string question;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {"API 和 ISO-8601 以及 \"向量 检索\"", {"API", "ISO-8601", "向量 检索"}},
      {"说 \"向量 检索", {}},  // unterminated
      {"AI 与 ok", {}},        // two letters are too short
      {"等等...", {"..."}},
      {"「索引」和“召回”还有『 重排 』", {"召回", "索引", "重排"}},
      {"“混合\"", {"混合"}},   // any closing character closes
      {"「a「b」", {"a「b"}},  // opening characters inside are text
      {"API api API \"\"", {"API", "api"}},
      {"\"rust_lang v1.2\"", {"rust_lang", "rust_lang v1.2", "v1.2"}},
      // ASCII letters inside a word of another spaced script are no word of their own; beside
      // Chinese they are.
      {"Pliki te mogą być na urządzeniach", {"Pliki"}},
      {"Prüfung der i-węzła", {"der"}},
      {"Répertoire personnel", {"personnel"}},
      {"用Python写脚本", {"Python"}},
      {"USBнакопитель и USB", {"USB"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plan(c.question, Collection::All, kNow).exact_terms, c.terms) << c.question;
}

// Tags are compared after lower-casing, so #Notes and #notes become one. #a is dropped although it
// has a letter, and #2024 because it has none. The query keeps the tag text as typed.
TEST(Planner, TagsAreLowerCaseUniqueAndNeedALetter) {
  RetrievalPlan p = plan("#Notes #notes #a #2024 #项目/进度! ##Ünïcode", Collection::All, kNow);
  EXPECT_EQ(p.tags, (std::vector<std::string>{"notes", "项目/进度", "ünïcode"}));
  EXPECT_EQ(p.query, "#Notes #notes #a #2024 #项目/进度! ##Ünïcode");
  // Forty characters are the limit; a longer tag is dropped whole, not cut to its first forty.
  EXPECT_EQ(
      plan("#" + std::string(41, 'x') + " #" + std::string(40, 'y'), Collection::All, kNow).tags,
      (std::vector<std::string>{std::string(40, 'y')}));
}

TEST(Planner, BlankQuestionAndAssembly) {
  // The ideographic space U+3000 is trimmed like ASCII white space, and a question with nothing
  // left gives a default plan.
  RetrievalPlan blank = plan(" \t\u3000 ", Collection::All, kNow);
  EXPECT_EQ(blank, RetrievalPlan{});

  RetrievalPlan p = plan("  向量检索  ", Collection::ArchiveLib, kNow);
  EXPECT_EQ(p.query, "向量检索");
  EXPECT_EQ(p.view, Collection::ArchiveLib);
  EXPECT_TRUE(p.scope.empty());
}

TEST(Planner, RecentSpanReadsNumbersAndUnits) {
  EXPECT_EQ(parse_recent_span("最近99999999999999999999天"), std::nullopt);
  // The upper limit applies to the number as written, not to the resulting days: 3650 years pass,
  // while 3651 days do not.
  EXPECT_EQ(parse_recent_span("最近3650年"), 3650 * 365);
  EXPECT_EQ(parse_recent_span("最近 3 天"), std::nullopt);  // no white space is skipped
  EXPECT_EQ(parse_recent_span("近3天内最近5天"), 5);        // 最近 is looked for first
  EXPECT_EQ(parse_recent_span("最近三个 月"), 90);          // unit within three characters
  EXPECT_EQ(parse_recent_span("最近三个的 月"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::retrieval::planner
