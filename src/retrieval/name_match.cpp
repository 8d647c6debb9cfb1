#include "retrieval/name_match.hpp"

#include <algorithm>

#include "domain/note_files.hpp"
#include "retrieval/content_words.hpp"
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
    const char32_t c = text::utf8::next(text, pos);
    if (!text::is_word_character(c)) continue;
    // Each character maps on its own, without the context rules of whole-text lower-casing.
    if (c < 0x80)
      key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else
      key += lowercase(text.substr(here, pos - here));
  }
  return key;
}

namespace {

struct NameMatch {
  double score = 0.0;
  // The file name without its extension, or the title, has the question's key itself.
  bool named_exactly = false;
};

// The rules of name_match_score, the question's key computed once for every name.
class NameScorer {
 public:
  NameScorer(std::span<const std::string> terms, std::string_view question)
      : terms_(terms), question_key_(normalize_name_key(question)) {}

  NameMatch match(std::string_view source_path, std::string_view source_title) const {
    if (terms_.empty()) return {};
    std::string path(source_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    path = lowercase(path);
    const std::string title = lowercase(source_title);

    const std::string title_key = normalize_name_key(title);
    const bool named_exactly =
        !question_key_.empty() && (title_key == question_key_ ||
                                   normalize_name_key(domain::file_stem(path)) == question_key_);
    // A note named exactly as asked matches whatever the length of its name ("gina.md").
    if (named_exactly ||
        (text::utf8::char_count(question_key_) >= kWholeNameMinChars &&
         (contains(normalize_name_key(path), question_key_) || contains(title_key, question_key_))))
      return {1.0, named_exactly};

    // Function words ("es", "un", "the") are in many names; only the others count.
    size_t count_of_terms = 0;
    const auto matched = static_cast<double>(
        std::count_if(terms_.begin(), terms_.end(), [&](const std::string& term) {
          if (is_function_word(term)) return false;
          ++count_of_terms;
          return contains(path, term) || contains(title, term);
        }));
    const auto count = static_cast<double>(count_of_terms);
    if (matched >= 2 && matched / count >= kTermShareMin)
      return {std::min(kTermMatchCeiling * matched / count, kTermMatchCeiling), named_exactly};
    return {};
  }

  // The score, one higher for a note named exactly as asked, so that such notes come first.
  double rank(std::string_view source_path, std::string_view source_title) const {
    const NameMatch found = match(source_path, source_title);
    if (!(found.score > 0.0)) return 0.0;
    return found.named_exactly ? found.score + 1.0 : found.score;
  }

 private:
  std::span<const std::string> terms_;
  std::string question_key_;
};

}  // namespace

double name_match_score(std::span<const std::string> terms, std::string_view question,
                        std::string_view source_path, std::string_view source_title) {
  return NameScorer(terms, question).match(source_path, source_title).score;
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
  // The names in memory are lower-cased as the scorer lower-cases every name, so it ranks them
  // as it scores the rows' names.
  const NameScorer scorer(terms, question);
  auto rows = storage::sqlite::name_matched_first_chunks(
      pool, texts, kNameMatchRows,
      [&](std::string_view path, std::string_view title) { return scorer.rank(path, title); });
  if (!rows) return fail(rows.error());
  for (const auto& row : *rows) {
    double score = scorer.match(row.source_path, row.source_title).score;
    if (score > 0.0) add_name_match(hits, SearchHit::from_row(row), score);
  }
  return {};
}

}  // namespace quillmere::retrieval
