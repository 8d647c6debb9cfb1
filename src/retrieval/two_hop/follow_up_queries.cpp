/*
 * Turns one question into a short list of alternative search queries. The question is scanned once
 * to cut it into parts and once to blank out filler words; a last query puts the best hit's
 * heading path or title in front. Candidates pass through push_unique_query in order of priority,
 * because the finished list is cut from its end. Both scans advance by whole characters or whole
 * table entries, so a cut does not fall inside a UTF-8 sequence.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "retrieval/text_rules.hpp"
#include "retrieval/two_hop/follow_up_queries.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval::two_hop {
namespace {

// Counted in characters, not bytes: a common Han character takes three bytes, so a byte count
// would let two-character fragments through.
constexpr size_t kMinPartChars = 4;
constexpr size_t kMinCompressedChars = 2;

constexpr std::array<std::string_view, 9> kConjunctions{"以及", "还有", "并且", "而且", "同时",
                                                        "分别", " vs ", " VS ", "对比"};

// 60 entries; order matters: the first entry that matches at a position wins.
constexpr std::array<std::string_view, 60> kFillers{
    "吗",       "呢",     "吧",     "啊",       "么",   "的",   "了",   "过",     "着",   "是",
    "有",       "在",     "和",     "跟",       "与",   "都",   "也",   "还",     "就",   "而",
    "及",       "以及",   "我",     "你",       "他",   "她",   "它",   "我们",   "你们", "什么",
    "怎么",     "怎样",   "如何",   "为什么",   "为何", "哪些", "哪个", "哪一个", "多少", "多久",
    "是不是",   "有没有", "能不能", "可不可以", "请问", "帮我", "一下", "时候",   "地方", "东西",
    "这个事情", "那",     "这",     "那个",     "这个", "然后", "所以", "但是",   "而且", "另外"};

// The ASCII full stop is not listed, so a value such as 3.5 stays in one piece.
bool is_separator(char32_t cp) {
  switch (cp) {
    case U'!':
    case U',':
    case U';':
    case U'?':
    case U'！':
    case U'，':
    case U'；':
    case U'？':
    case U'、':
    case U'。':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<std::string> split_sub_queries(std::string_view question) {
  std::vector<std::string> parts;
  auto end_part = [&](std::string_view part) {
    part = text::trim(part);
    if (text::utf8::char_count(part) < kMinPartChars) return;
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.emplace_back(part);
  };
  size_t start = 0;
  for (size_t pos = 0; pos < question.size();) {
    // Four characters just hold the longest conjunction, " vs "; a longer entry in kConjunctions
    // would never match without a wider window here.
    std::string_view ahead = text::utf8::leading_chars(question.substr(pos), 4);
    auto conjunction = std::find_if(kConjunctions.begin(), kConjunctions.end(),
                                    [&](std::string_view c) { return ahead.starts_with(c); });
    // The conjunction goes to neither side: "春季降雨对比秋季降雨" gives "春季降雨" and "秋季降雨", four characters
    // each, so both are kept.
    if (conjunction != kConjunctions.end()) {
      end_part(question.substr(start, pos - start));
      pos += conjunction->size();
      start = pos;
      continue;
    }
    size_t here = pos;
    char32_t cp = text::utf8::next(question, pos);
    if (cp == U'\n' || is_separator(cp)) {
      end_part(question.substr(start, here - start));
      start = pos;
    }
  }
  // The tail after the last cut. A question without cuts comes back as its own single part, which
  // push_unique_query then drops as equal to the question.
  end_part(question.substr(start));
  return parts;
}

std::optional<std::string> compress_question(std::string_view question) {
  std::string spaced;
  for (size_t pos = 0; pos < question.size();) {
    std::string_view rest = question.substr(pos);
    auto filler = std::find_if(kFillers.begin(), kFillers.end(),
                               [&](std::string_view f) { return rest.starts_with(f); });
    if (filler != kFillers.end()) {
      // A blank rather than nothing, so that the words on both sides do not fuse: "缓存的大小" becomes
      // "缓存 大小". The split and join below collapse runs of blanks.
      spaced += ' ';
      pos += filler->size();
      continue;
    }
    size_t here = pos;
    char32_t cp = text::utf8::next(question, pos);
    if (text::is_white_space(cp) || is_separator(cp)) {
      spaced += ' ';
    } else {
      spaced.append(question.substr(here, pos - here));
    }
  }
  std::string compressed = fmt::format("{}", fmt::join(split_white_space(spaced), " "));
  if (text::utf8::char_count(compressed) < kMinCompressedChars ||
      compressed == text::trim(question))
    return std::nullopt;
  return compressed;
}

void push_unique_query(std::string_view question, std::string candidate,
                       std::vector<std::string>& queries) {
  std::string_view trimmed = text::trim(candidate);
  if (trimmed.empty() || trimmed == text::trim(question)) return;
  if (std::find(queries.begin(), queries.end(), trimmed) != queries.end()) return;
  queries.emplace_back(trimmed);
}

std::vector<std::string> follow_up_queries(std::string_view question,
                                           const RetrievalOutcome& first_pass, size_t max_queries) {
  std::vector<std::string> queries;
  for (std::string& part : split_sub_queries(question))
    push_unique_query(question, std::move(part), queries);
  const std::optional<std::string> compressed = compress_question(question);
  if (compressed) push_unique_query(question, *compressed, queries);
  // The anchored query has the lowest priority and is built only while there is room for it.
  if (queries.size() < max_queries && !first_pass.hits.empty()) {
    const SearchHit& top = first_pass.hits.front();
    std::string_view anchor = top.source_title;
    if (top.heading_path && !text::is_blank(*top.heading_path)) anchor = *top.heading_path;
    std::string_view body = compressed ? std::string_view(*compressed) : question;
    push_unique_query(question, fmt::format("{} {}", text::trim(anchor), body), queries);
  }
  // With a limit of 2 and three distinct parts, the first two parts remain and the compressed form
  // is lost.
  if (queries.size() > max_queries) queries.resize(max_queries);
  return queries;
}

}  // namespace quillmere::retrieval::two_hop
