/*
 * Builds other wordings of a query from its segmented words and, when tags filter the search, from
 * its text without tag pieces. The candidates are collected in order of preference, then those
 * that are blank or equal to the query go, then neighbouring repeats, and last the list is cut to
 * its limit.
 */
#include "mcp/engine_tools/alternatives.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "retrieval/text_rules.hpp"
#include "text/segment.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

constexpr size_t kMaxWords = 6;
constexpr size_t kMaxAlternatives = 3;

// The segmented words of at least two characters, at most the first six.
std::vector<std::string> query_words(std::string_view query) {
  const std::string segmented = text::segment_words(query);
  std::vector<std::string> words;
  for (std::string_view piece : retrieval::split_white_space(segmented)) {
    if (words.size() == kMaxWords) break;
    // Counts characters, not bytes, so a single multi-byte character is still too short.
    if (text::utf8::char_count(piece) >= 2) words.emplace_back(piece);
  }
  return words;
}

std::string join_first(std::span<const std::string> words, size_t count) {
  // span::first needs a count within the span, hence the min: three words asked for four give all
  // three.
  return fmt::format("{}", fmt::join(words.first(std::min(count, words.size())), " "));
}

std::string without_tag_pieces(std::string_view query) {
  std::vector<std::string_view> kept;
  for (std::string_view piece : retrieval::split_white_space(query))
    if (!piece.starts_with('#')) kept.push_back(piece);
  return fmt::format("{}", fmt::join(kept, " "));
}

}  // namespace

std::vector<std::string> suggest_queries(std::string_view query, size_t tag_count) {
  const std::vector<std::string> words = query_words(query);
  std::vector<std::string> candidates;
  if (words.size() >= 2) {
    // With exactly two words both candidates are the same text, and the duplicate removal below
    // drops the second.
    candidates.push_back(join_first(words, 4));
    candidates.push_back(join_first(words, 2));
  } else if (words.size() == 1) {
    candidates.push_back(words.front());
  }
  if (tag_count > 0) {
    std::string untagged = without_tag_pieces(query);
    if (!text::is_blank(untagged)) candidates.push_back(std::move(untagged));
  }

  const std::string_view trimmed_query = text::trim(query);
  std::erase_if(candidates, [&](const std::string& candidate) {
    const std::string_view trimmed = text::trim(candidate);
    return trimmed.empty() || trimmed == trimmed_query;
  });
  // Runs after the filter, since removing a candidate can bring two equal ones together.
  retrieval::remove_adjacent_duplicates(candidates);
  if (candidates.size() > kMaxAlternatives) candidates.resize(kMaxAlternatives);
  return candidates;
}

}  // namespace quillmere::mcp::engine_tools
