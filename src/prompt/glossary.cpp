/*
 * Widens the search text and supplies a hint when the question contains a trigger term; otherwise
 * the question comes back unchanged and without a hint.
 */
#include "prompt/glossary.hpp"

#include <array>

namespace quillmere::prompt {
namespace {

constexpr std::array<std::string_view, 2> kTriggerTerms = {"发分", "分发"};
constexpr std::array<std::string_view, 5> kAddedTerms = {"推广", "渠道", "获客", "SEO", "社媒"};
constexpr std::string_view kHint =
    "术语提示：用户说的“发分/分发”在本知识库中对应“推广/渠道”。如果原文里             "
    "同时出现多个“两个点/两种玩法”，请回答推广/分发那一处，不要回答选品。";

}  // namespace

GlossaryHint glossary_hint(std::string_view question) {
  GlossaryHint result{std::string(question), std::nullopt};
  bool triggered = false;
  for (std::string_view term : kTriggerTerms) triggered = triggered || question.contains(term);
  if (!triggered) return result;

  for (std::string_view term : kAddedTerms) {
    // Adds only what is absent: "分发 SEO" gains 推广, 渠道, 获客 and 社媒. The match is case-sensitive, so
    // "seo" does not count as "SEO".
    if (question.contains(term)) continue;
    result.query += ' ';
    result.query += term;
  }
  result.hint = kHint;
  return result;
}

}  // namespace quillmere::prompt
