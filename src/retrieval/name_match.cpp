#include "retrieval/name_match.hpp"

#include <algorithm>

#include "retrieval/text_rules.hpp"
#include "storage/sqlite/retrieval_reads.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval {
namespace {

constexpr size_t kWholeNameMinChars = 5;
constexpr double kTermMatchCeiling = 0.9;
constexpr double kTermShareMin = 0.75;

}  // namespace

std::string normalize_name_key(std::string_view text) {
  std::string key;
  for (size_t pos = 0; pos < text.size();) {
    size_t here = pos;
    // Each character maps on its own, without the context rules of whole-text lower-casing.
    if (is_alphanumeric(text::utf8::next(text, pos)))
      key += lowercase(text.substr(here, pos - here));
  }
  return key;
}

double name_match_score(std::span<const std::string> terms, std::string_view question,
                        std::string_view source_path, std::string_view source_title) {
  if (terms.empty()) return 0.0;
  std::string path(source_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  path = lowercase(path);
  const std::string title = lowercase(source_title);

  const std::string question_key = normalize_name_key(question);
  if (text::utf8::char_count(question_key) >= kWholeNameMinChars &&
      (contains(normalize_name_key(path), question_key) ||
       contains(normalize_name_key(title), question_key)))
    return 1.0;

  const auto matched =
      static_cast<double>(std::count_if(terms.begin(), terms.end(), [&](const std::string& term) {
        return contains(path, term) || contains(title, term);
      }));
  const auto count = static_cast<double>(terms.size());
  if (matched >= 2 && matched / count >= kTermShareMin)
    return std::min(kTermMatchCeiling * matched / count, kTermMatchCeiling);
  return 0.0;
}

std::string name_search_text(std::string_view term) {
  std::string text;
  for (char c : term)
    if (c != '%' && c != '_') text += c;
  return text;
}

void add_name_match(std::vector<SearchHit>& hits, SearchHit matched, double score) {
  if (!(score > 0.0)) return;
  auto held = std::find_if(hits.begin(), hits.end(),
                           [&](const SearchHit& hit) { return hit.chunk_id == matched.chunk_id; });
  if (held != hits.end()) {
    held->name_score = std::max(held->name_score, score);
    return;
  }
  matched.name_score = score;
  hits.push_back(std::move(matched));
}

Result<void> add_name_matches(const storage::sqlite::DbPool& pool,
                              std::span<const std::string> terms, std::string_view question,
                              std::vector<SearchHit>& hits) {
  if (terms.empty()) return {};
  std::vector<std::string> texts;
  texts.reserve(terms.size());
  for (const std::string& term : terms) texts.push_back(name_search_text(term));
  auto rows = storage::sqlite::name_matched_first_chunks(pool, texts, kNameMatchRows);
  if (!rows) return fail(rows.error());
  for (const auto& row : *rows) {
    double score = name_match_score(terms, question, row.source_path, row.source_title);
    if (score > 0.0) add_name_match(hits, SearchHit::from_row(row), score);
  }
  return {};
}

}  // namespace quillmere::retrieval
