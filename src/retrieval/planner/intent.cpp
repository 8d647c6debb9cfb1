/*
 * Reads a question's stage mode and intent from fixed cue phrases found anywhere in it. The
 * opinion cues come first and can set both values; the summary, comparison and evolution cues then
 * replace the intent alone, so a question can ask for a summary and still be limited to opinion
 * notes.
 */
#include <array>

#include "retrieval/planner/planner.hpp"
#include "retrieval/planner/rules.hpp"
#include "retrieval/text_rules.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval::planner {
namespace {

constexpr std::array<std::string_view, 8> kFirstPersonCues{
    "我认为", "我觉得", "我的看法", "我的观点", "我的判断", "我的理解", "我怎么想", "我如何理解"};
constexpr std::array<std::string_view, 8> kViewPhrases{"的看法", "的想法", "的观点", "的判断",
                                                       "怎么想", "怎么看", "如何看", "如何理解"};
constexpr std::array<std::string_view, 3> kOwnPastCues{"我以前", "我之前", "我过去"};
// 也 and 都 can stand between the owner and the view phrase: in 他们都怎么看 the character just before 怎么看
// is 都.
constexpr std::array<char32_t, 6> kThirdPersonMarkers{U'他', U'她', U'它', U'们', U'也', U'都'};
constexpr std::array<std::string_view, 5> kEvolutionCues{"变化", "演变", "改变", "怎么变", "转变"};
constexpr std::array<std::string_view, 4> kComparisonCues{"对比", "比较", "区别", "差异"};
constexpr std::array<std::string_view, 4> kSummaryCues{"总结", "归纳", "梳理", "汇总"};

template <size_t N>
bool contains_any(std::string_view q, const std::array<std::string_view, N>& cues) {
  for (auto cue : cues)
    if (contains(q, cue)) return true;
  return false;
}

// The last character before byte `end` that is not white space, or 0 when there is none.
char32_t last_visible_before(std::string_view text, size_t end) {
  char32_t last = 0;
  for (size_t pos = 0; pos < end;) {
    char32_t cp = text::utf8::next(text, pos);
    if (!text::is_white_space(cp)) last = cp;
  }
  return last;
}

}  // namespace

bool asks_about_others_view(std::string_view text) {
  for (auto phrase : kViewPhrases) {
    size_t at = text.find(phrase);
    if (at == std::string_view::npos || at == 0) continue;
    char32_t before = last_visible_before(text, at);
    if (before == 0) continue;
    for (char32_t marker : kThirdPersonMarkers)
      if (before == marker) return true;
    // An ASCII letter or digit is taken as the end of a name: in "Tom 的看法" the blank is skipped
    // and `m` decides.
    if (before < 0x80 && is_ascii_alphanumeric(before)) return true;
  }
  return false;
}

StageAndIntent read_stage_and_intent(std::string_view q) {
  StageAndIntent read{StageMode::PreferOpinion, QueryIntent::Fact};
  if (contains_any(q, kFirstPersonCues)) {
    read = {StageMode::OpinionOnly, QueryIntent::Opinion};
  } else if (contains_any(q, kViewPhrases)) {
    // Somebody else's view outweighs a mention of the user: 他的看法和我的有什么不同 contains 我, but 他 stands
    // before 的看法, so the stage stays PreferOpinion.
    bool own = !asks_about_others_view(q) && (contains(q, "我") || contains(q, "自己"));
    read = {own ? StageMode::OpinionOnly : StageMode::PreferOpinion, QueryIntent::Opinion};
  } else if (contains_any(q, kOwnPastCues)) {
    read.intent = QueryIntent::Opinion;
  }
  // Only the first matching group counts. 总结我的观点的变化 has a summary and an evolution cue and becomes
  // Summary, while its stage stays OpinionOnly from 我的观点.
  if (contains_any(q, kSummaryCues)) {
    read.intent = QueryIntent::Summary;
  } else if (contains_any(q, kComparisonCues)) {
    read.intent = QueryIntent::Comparison;
  } else if (contains_any(q, kEvolutionCues)) {
    read.intent = QueryIntent::Evolution;
  }
  return read;
}

}  // namespace quillmere::retrieval::planner
