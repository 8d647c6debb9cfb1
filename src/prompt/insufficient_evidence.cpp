#include "prompt/insufficient_evidence.hpp"

#include <array>

#include "text/unicode.hpp"

namespace quillmere::prompt {
namespace {

constexpr std::array<std::string_view, 12> kInsufficientPhrases = {
    "没有足够依据",   "没有足够的信息", "没有足够信息",
    "无法确认",       "无法判断",       "没有找到相关",
    "知识库中没有",   "insufficient",   "not enough evidence",
    "cannot confirm", "can't confirm",  "no relevant"};

}  // namespace

bool says_insufficient(std::string_view answer) {
  // ASCII lower-casing answers exactly as full Unicode lower-casing would here: the only
  // non-ASCII characters that lower-case to ASCII are the Kelvin sign (to k, in no phrase) and
  // dotted capital I (to i plus a combining dot, which no phrase can contain).
  std::string lowered = text::ascii_lowercase(answer);
  for (std::string_view phrase : kInsufficientPhrases) {
    if (lowered.contains(phrase)) return true;
  }
  return false;
}

}  // namespace quillmere::prompt
