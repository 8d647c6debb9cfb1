/*
 * Turns a knowledge base search into two replies built from one outcome: a text block and a JSON
 * object. search_kb runs the engine's search, trims the hits to the limit, then hands the same
 * outcome to search_result_json and search_text_block, so trimming has to come first for both to
 * list the same hits. The two builders share one NoteLineCache, which converts character offsets
 * into line numbers and reads a note only on its first use. When a search finds nothing,
 * suggest_queries derives other wordings from the query itself, without searching again.
 */
#include "mcp/engine_tools/search_tool.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>
#include <cmath>
#include <span>

#include "files/files.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "retrieval/distance_score.hpp"
#include "retrieval/text_rules.hpp"
#include "text/segment.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {

namespace {

// A chunk that expansion added next to a selected hit: selected hits come from recall (with
// a rank) or from name matching (with a positive name score), expansion chunks from neither.
bool is_expansion(const retrieval::SearchHit& hit) {
  return !hit.vector_rank && !hit.bm25_rank && hit.name_score <= 0.0;
}

}  // namespace

// Decides each hit in one pass from front to back, so the order stays. With limit 4 and hits S E S
// E S (S selected, E expansion), the first E is kept because 1 kept + 2 selected ahead is below 4,
// the second is dropped because 3 + 1 is not, and the last S takes the fourth place. A limit of 0
// empties the list.
void keep_hits_within_limit(std::vector<retrieval::SearchHit>& hits, size_t limit) {
  size_t selected_ahead = static_cast<size_t>(
      std::count_if(hits.begin(), hits.end(),
                    [](const retrieval::SearchHit& hit) { return !is_expansion(hit); }));
  size_t kept = 0;
  // The counters are captured by reference, so they stay shared even if the library copies the
  // predicate.
  std::erase_if(hits, [&](const retrieval::SearchHit& hit) {
    const bool expansion = is_expansion(hit);
    // A selected hit leaves the count before the test, so selected_ahead then covers just the
    // selected hits behind the current one.
    if (!expansion) --selected_ahead;
    const bool keep = kept < limit && (!expansion || kept + selected_ahead < limit);
    if (keep) ++kept;
    return !keep;
  });
}

// NoEvidence shares the final return with values outside the enumeration, so an unexpected status
// reads as "none" and not as evidence.
std::string_view evidence_label(retrieval::EvidenceStatus status) {
  switch (status) {
    case retrieval::EvidenceStatus::Found:
      return "strong";
    case retrieval::EvidenceStatus::WeakEvidence:
      return "weak (partly relevant; verify)";
    case retrieval::EvidenceStatus::NoEvidence:
      break;
  }
  return "none";
}

std::string_view mode_name(domain::RetrievalMode mode) {
  switch (mode) {
    case domain::RetrievalMode::Semantic:
      return "semantic";
    case domain::RetrievalMode::Keyword:
      return "keyword";
    case domain::RetrievalMode::Hybrid:
      break;
  }
  return "hybrid";
}

namespace {

// Stands in the text block for an absent score; the JSON form has null there.
constexpr const char* kNoScore = "\u2014";

}  // namespace

std::string similarity_text(std::optional<float> distance) {
  if (!distance) return kNoScore;
  return fmt::format("{:.3f}", retrieval::one_minus_distance(*distance));
}

std::string bm25_text(std::optional<float> score) {
  if (!score) return kNoScore;
  return fmt::format("{:.1f}", *score);
}

// JSON has no notation for infinities or NaN, so they become null here.
Json score_json(double score) {
  if (!std::isfinite(score)) return nullptr;
  return score;
}

Json score_json(std::optional<float> score) {
  if (!score) return nullptr;
  return score_json(static_cast<double>(*score));
}

// Cuts first and replaces afterwards. Replacing byte by byte cannot damage a character, since in
// UTF-8 the line feed byte never occurs inside a multi-byte sequence.
std::string one_line_snippet(std::string_view text, uint64_t chars) {
  std::string snippet(text::leading_clusters(text, static_cast<size_t>(chars)));
  std::replace(snippet.begin(), snippet.end(), '\n', ' ');
  return snippet;
}

namespace {

constexpr size_t kMaxWords = 6;
constexpr size_t kMaxAlternatives = 3;

// The segmented words of at least two characters, at most the first six.
std::vector<std::string> query_words(std::string_view query) {
  const std::string segmented = text::segment_words(query);
  std::vector<std::string> words;
  for (std::string_view piece : retrieval::split_white_space(segmented)) {
    // The limit counts accepted words, so one-character pieces are passed over without using up a
    // place.
    if (words.size() == kMaxWords) break;
    if (text::utf8::char_count(piece) >= 2) words.emplace_back(piece);
  }
  return words;
}

std::string join_first(std::span<const std::string> words, size_t count) {
  // span::first requires a count within the size, hence the clamp: asking for 4 of 3 words joins
  // all 3.
  return fmt::format("{}", fmt::join(words.first(std::min(count, words.size())), " "));
}

// Works on the raw query, not on the segmented words: "#work budget plan" becomes "budget plan".
std::string without_tag_pieces(std::string_view query) {
  std::vector<std::string_view> kept;
  for (std::string_view piece : retrieval::split_white_space(query))
    if (!piece.starts_with('#')) kept.push_back(piece);
  return fmt::format("{}", fmt::join(kept, " "));
}

}  // namespace

// Candidates run from the longer word group to the shorter, with the untagged query last. For
// "alpha beta gamma", if segmentation leaves it as it is, the first candidate equals the query and
// is dropped, which leaves "alpha beta".
std::vector<std::string> suggest_queries(std::string_view query, size_t tag_count) {
  const std::vector<std::string> words = query_words(query);
  std::vector<std::string> candidates;
  if (words.size() >= 2) {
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
  // With exactly two words, the first four and the first two give the same text in adjacent
  // places. Running this after the erasure also catches equal texts that the erasure brought
  // together.
  retrieval::remove_adjacent_duplicates(candidates);
  if (candidates.size() > kMaxAlternatives) candidates.resize(kMaxAlternatives);
  return candidates;
}

// Counts decoded characters, not bytes: "é\nbc\n" gives 0, 2 and 5, although the first letter
// takes two bytes. A final line feed adds a start equal to the text's length.
std::vector<int64_t> line_starts(std::string_view text) {
  std::vector<int64_t> starts{0};
  int64_t offset = 0;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = text::utf8::next(text, pos);
    ++offset;
    if (cp == U'\n') starts.push_back(offset);
  }
  return starts;
}

uint64_t line_of_offset(std::span<const int64_t> starts, int64_t offset) {
  const int64_t at = std::max<int64_t>(offset, 0);
  const auto count = std::upper_bound(starts.begin(), starts.end(), at) - starts.begin();
  return std::max<uint64_t>(static_cast<uint64_t>(count), 1);
}

NoteLineCache::NoteLineCache(std::filesystem::path vault) : vault_(std::move(vault)) {}

std::optional<uint64_t> NoteLineCache::line_number(const std::string& path, int64_t offset) {
  const auto& starts = starts_of(path);
  if (!starts) return std::nullopt;
  return line_of_offset(*starts, offset);
}

// The returned reference points into notes_ and survives later insertions, because unordered_map
// keeps references to its elements valid when it rehashes.
const std::optional<std::vector<int64_t>>& NoteLineCache::starts_of(const std::string& path) {
  if (auto found = notes_.find(path); found != notes_.end()) return found->second;
  std::optional<std::vector<int64_t>> starts;
  auto bytes = files::read_whole_file(vault_ / path);
  // starts stays empty after a failed read or invalid UTF-8, and that result is stored too, so the
  // note is not tried again while this cache lives.
  if (bytes && text::utf8::is_valid(*bytes)) starts = line_starts(*bytes);
  return notes_.emplace(path, std::move(starts)).first->second;
}

std::optional<LineSpan> hit_line_span(NoteLineCache& cache, const retrieval::SearchHit& hit) {
  if (!hit.start_char || !hit.end_char) return std::nullopt;
  const auto first = cache.line_number(hit.source_path, *hit.start_char);
  const int64_t last_char = *hit.end_char > 0 ? *hit.end_char - 1 : 0;
  const auto last = cache.line_number(hit.source_path, last_char);
  if (!first || !last) return std::nullopt;
  return LineSpan{*first, *last};
}

namespace {

// Keeps an absent value in the object as null, so its key does not come and go with the data.
template <class T>
Json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

Json counts_json(const retrieval::RetrievalCounters& counters) {
  return {{"after_filter", counters.after_filter},
          {"bm25", counters.bm25_count},
          {"dropped_by_filter", counters.dropped_by_filter},
          {"dropped_by_tag", counters.dropped_by_tags},
          {"final", counters.final_count},
          {"fused", counters.fused_count},
          {"kept_by_fallback", counters.kept_by_fallback},
          {"vector", counters.vector_count}};
}

Json scores_json(const retrieval::SearchHit& hit) {
  Json similarity = nullptr;
  if (hit.vector_distance)
    similarity = score_json(retrieval::one_minus_distance(*hit.vector_distance));
  return {{"bm25", score_json(hit.bm25_score)},
          {"final", score_json(hit.final_score)},
          {"rrf", score_json(hit.rrf_score)},
          {"vector_distance", score_json(hit.vector_distance)},
          {"vector_similarity", std::move(similarity)}};
}

// Keeps the line feeds of the chunk text, unlike the snippet in the text block. Both line fields
// are null together when the span is unknown, while the character offsets are still given where
// the hit has them.
Json hit_json(const retrieval::SearchHit& hit, size_t rank, uint64_t snippet_chars,
              NoteLineCache& lines) {
  const std::optional<LineSpan> span = hit_line_span(lines, hit);
  Json line_start = nullptr;
  Json line_end = nullptr;
  if (span) {
    line_start = span->first;
    line_end = span->last;
  }
  return {{"char_end", optional_json(hit.end_char)},
          {"char_start", optional_json(hit.start_char)},
          {"chunk_id", hit.chunk_id},
          {"doc_id", hit.doc_id},
          {"heading", optional_json(hit.heading_path)},
          {"line_end", std::move(line_end)},
          {"line_start", std::move(line_start)},
          {"path", hit.source_path},
          {"rank", rank},
          {"scores", scores_json(hit)},
          {"stage", domain::to_string(hit.knowledge_stage)},
          {"tags", hit.tags},
          {"text",
           std::string(text::leading_clusters(hit.chunk_text, static_cast<size_t>(snippet_chars)))},
          {"title", hit.source_title}};
}

}  // namespace

Json search_result_json(const SearchKbArgs& args, const retrieval::RetrievalOutcome& outcome,
                        NoteLineCache& lines) {
  Json hits = Json::array();
  for (size_t i = 0; i < outcome.hits.size(); ++i)
    hits.push_back(hit_json(outcome.hits[i], i + 1, args.snippet_chars, lines));

  const engine::SearchRequest& request = args.request;
  Json result = {{"counts", counts_json(outcome.counters)},
                 {"evidence", retrieval::to_string(outcome.evidence)},
                 {"hits", std::move(hits)},
                 {"mode", mode_name(request.retrieval.mode)},
                 {"query", request.query},
                 {"rewritten_query", optional_json(outcome.retried_query)},
                 {"scope", request.retrieval.scope},
                 {"tags", request.retrieval.tags},
                 {"view", request.view.value_or("all")}};
  // The key depends on the evidence status, whereas the text block offers alternatives when the
  // hit list is empty.
  if (outcome.evidence == retrieval::EvidenceStatus::NoEvidence)
    result["suggested_queries"] = suggest_queries(request.query, outcome.plan.tags.size());
  return result;
}

namespace {

// The number equals the hit's rank in the JSON form, as both count from 1 through the same list.
// Lines, heading and snippet are left out when there is nothing to show.
void append_hit(std::string& out, const retrieval::SearchHit& hit, size_t number,
                uint64_t snippet_chars, NoteLineCache& lines) {
  out += fmt::format("\n[{}] {}\n", number, hit.source_title);
  out += fmt::format("    path: {} ({}, {})\n", hit.source_path, hit.source_type,
                     domain::to_string(hit.knowledge_stage));
  if (auto span = hit_line_span(lines, hit))
    out += fmt::format("    lines: {}-{}\n", span->first, span->last);
  out += fmt::format("    chunk_id: {}\n", hit.chunk_id);
  if (hit.heading_path) out += fmt::format("    heading: {}\n", *hit.heading_path);
  out += fmt::format("    similarity: {}  BM25: {}\n", similarity_text(hit.vector_distance),
                     bm25_text(hit.bm25_score));
  if (snippet_chars > 0) {
    const std::string snippet = one_line_snippet(hit.chunk_text, snippet_chars);
    if (!snippet.empty()) out += fmt::format("    snippet: {}\n", snippet);
  }
}

}  // namespace

std::string search_text_block(const SearchKbArgs& args, const retrieval::RetrievalOutcome& outcome,
                              NoteLineCache& lines) {
  const auto& counters = outcome.counters;
  std::string out = fmt::format("query: {}\n", args.request.query);
  out += fmt::format("evidence: {} ({})\n", evidence_label(outcome.evidence),
                     retrieval::to_string(outcome.evidence));
  out += fmt::format("recall {} vector / {} keyword -> final {}\n", counters.vector_count,
                     counters.bm25_count, counters.final_count);
  if (outcome.retried_query)
    out += fmt::format("(no evidence for the original query; retried with keywords: {})\n",
                       *outcome.retried_query);

  if (!outcome.hits.empty()) {
    out += '\n';
    for (size_t i = 0; i < outcome.hits.size(); ++i)
      append_hit(out, outcome.hits[i], i + 1, args.snippet_chars, lines);
    return out;
  }

  out += '\n';
  out += kNoEvidenceSentence;
  const auto alternatives = suggest_queries(args.request.query, outcome.plan.tags.size());
  if (!alternatives.empty())
    out += fmt::format("\ntry these alternatives: {}", fmt::join(alternatives, " | "));
  return out;
}

}  // namespace quillmere::mcp::engine_tools

namespace quillmere::mcp {

ToolOutcome EngineTools::search_kb(SearchKbArgs args) {
  // The local variable hides the member function of the same name even within its own initializer,
  // so this-> is needed.
  auto engine = this->engine();
  if (!engine) return std::unexpected(engine.error());

  auto outcome = (*engine)->search(args.request);
  if (!outcome) return fail(outcome.error());
  // A request without a limit falls back to the engine's configured final_k. Only the hit list
  // shrinks; the counters keep the values the search gave them.
  engine_tools::keep_hits_within_limit(
      outcome->hits, args.request.retrieval.limit.value_or((*engine)->config().final_k));

  engine_tools::NoteLineCache lines(vault());
  Json structured = engine_tools::search_result_json(args, *outcome, lines);
  std::string text = engine_tools::search_text_block(args, *outcome, lines);
  return ToolOutput{std::move(text), std::move(structured)};
}

}  // namespace quillmere::mcp
