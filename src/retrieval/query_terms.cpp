/*
 * Turns a question into lower-case keywords in two ways. extract_query_terms cuts it at
 * punctuation and white space and collects ASCII tokens and segmented words piece by piece, stop
 * words included. keyword_retry_query segments the whole question and draws words through
 * keyword_terms_next, which leaves stop words out. Both rely on word_term for stripping and the
 * minimum length.
 */
#include "retrieval/query_terms.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "retrieval/text_rules.hpp"
#include "text/segment.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval {
namespace {

constexpr size_t kMinTermChars = 2;
constexpr std::string_view kWordEdgesKept = "_-";

// Matched against whole terms after word_term has run, so 比较 is dropped while a longer word
// containing it stays.
constexpr std::array<std::string_view, 35> kStopWords{
    "什么",   "怎么", "为什么", "如何",   "哪些",   "哪个", "请问", "一下", "我的",
    "我们",   "这个", "那个",   "是不是", "有没有", "可以", "应该", "关于", "以及",
    "还有",   "还是", "一个",   "这些",   "那些",   "知道", "告诉", "帮我", "看看",
    "怎么样", "比较", "好",     "不错",   "一点",   "有点", "一般", "挺"};

bool cuts_segment(char32_t cp) {
  switch (cp) {
    case U'(':
    case U')':
    case U',':
    case U'/':
    case U':':
    case U';':
    case U'\\':
    case U'|':
    case U'（':
    case U'）':
    case U'，':
    case U'：':
    case U'；':
    case U'、':
    case U'。':
      return true;
    default:
      return text::is_white_space(cp);
  }
}

std::vector<std::string_view> cut_segments(std::string_view question) {
  std::vector<std::string_view> segments;
  auto keep = [&](std::string_view piece) {
    piece = text::trim(piece);
    if (!piece.empty()) segments.push_back(piece);
  };
  size_t start = 0;
  for (size_t pos = 0; pos < question.size();) {
    size_t here = pos;
    if (cuts_segment(text::utf8::next(question, pos))) {
      // `here` is where the cutting character begins and `pos` where it ends, so a multi-byte mark
      // such as ， lands in neither piece.
      keep(question.substr(start, here - start));
      start = pos;
    }
  }
  // The text after the last cut, or the whole question when nothing cut it.
  keep(question.substr(start));
  return segments;
}

bool is_ascii_token_char(char c) {
  return is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

void add_ascii_tokens(std::string_view segment, std::vector<std::string>& terms) {
  for (size_t pos = 0; pos < segment.size();) {
    size_t end = pos;
    while (end < segment.size() && is_ascii_token_char(segment[end])) ++end;
    std::string_view run = segment.substr(pos, end - pos);
    size_t first = run.find_first_not_of("-._");
    // A run made only of dots, hyphens and underscores has no token in it.
    if (first != std::string_view::npos) {
      // Only the edges are trimmed: "-v2.1." has its first kept character at 1 and its last at 4,
      // giving the four characters "v2.1".
      run = run.substr(first, run.find_last_not_of("-._") - first + 1);
      // Tokens without a digit are left to the segmented words, which the caller adds after these.
      bool digit = std::any_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (run.size() >= kMinTermChars && digit) terms.push_back(text::ascii_lowercase(run));
    }
    pos = end == pos ? pos + 1 : end;
  }
}

// A segmented word as a term: edges stripped, lower-cased; empty when too short.
std::string word_term(std::string_view word) {
  std::string term = lowercase(strip_to_word(word, kWordEdgesKept));
  if (text::utf8::char_count(term) < kMinTermChars) term.clear();
  return term;
}

}  // namespace

std::vector<std::string> extract_query_terms(std::string_view question) {
  std::vector<std::string> terms;
  for (std::string_view segment : cut_segments(question)) {
    add_ascii_tokens(segment, terms);
    const std::string words = text::segment_words(segment);
    for (std::string_view word : split_white_space(words)) {
      std::string term = word_term(word);
      if (!term.empty()) terms.push_back(std::move(term));
    }
  }
  // A token and the same word from segmentation can follow each other directly and become one;
  // repeats further apart stay.
  remove_adjacent_duplicates(terms);
  return terms;
}

std::optional<std::string> keyword_terms_next(std::string_view& rest) {
  while (true) {
    size_t start = 0;
    while (start < rest.size() && rest[start] == ' ') ++start;
    if (start == rest.size()) {
      // Emptying `rest` makes further calls return nothing as well.
      rest = {};
      return std::nullopt;
    }
    size_t end = rest.find(' ', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string term = word_term(rest.substr(start, end - start));
    // Advancing before the term is judged lets the loop move past rejected words too.
    rest = rest.substr(end);
    if (!term.empty() && std::find(kStopWords.begin(), kStopWords.end(), term) == kStopWords.end())
      return term;
  }
}

std::optional<std::string> keyword_retry_query(std::string_view question) {
  const std::string segmented = text::segment_words(question);
  // `rest` is a view into `segmented`, which therefore has to live until the last word is drawn.
  std::string_view rest = segmented;
  std::vector<std::string> terms;
  while (auto term = keyword_terms_next(rest)) terms.push_back(std::move(*term));
  remove_adjacent_duplicates(terms);
  if (terms.empty()) return std::nullopt;
  std::string query = fmt::format("{}", fmt::join(terms, " "));
  // An unchanged query would only repeat the search, so there is nothing to retry with.
  if (query == lowercase(text::trim(question))) return std::nullopt;
  return query;
}

}  // namespace quillmere::retrieval
