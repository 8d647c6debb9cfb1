// Keyword search over a reader snapshot, scored with per-field BM25.
#include <algorithm>
#include <optional>

#include "storage/sqlite/query.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/text_index/fts5_extensions.hpp"
#include "storage/text_index/index_state.hpp"
#include "storage/text_index/narrowing.hpp"
#include "storage/text_index/query.hpp"

namespace quillmere::storage::text_index {
namespace {

constexpr const char* kSearchFailure = "BM25 search failed";

constexpr const char* kSearchSql =
    "SELECT d.chunk_id, r.score FROM"
    " (SELECT rowid AS id, quillmere_bm25(chunk_terms, ?1) AS score FROM chunk_terms"
    "  WHERE chunk_terms MATCH ?2 ORDER BY score DESC, rowid LIMIT ?3) AS r"
    " JOIN chunk_docs AS d ON d.id = r.id ORDER BY r.score DESC, r.id";

// Per-column document counts of every term of the query, from the snapshot.
Result<void> load_term_statistics(Connection& db, TermStatistics& statistics, bool reuse,
                                  const ParsedQuery& query, RankQuery& rank) {
  auto snapshot = statistics.snapshot(db, reuse);
  if (!snapshot) return fail(snapshot.error());
  for (const Phrase* phrase : query.phrases()) {
    RankQuery::Phrase ranked;
    for (const auto& term : *phrase) {
      auto counts = snapshot->counts(term);
      if (!counts) return fail(counts.error());
      ranked.term_doc_counts.push_back(*counts);
    }
    rank.phrases.push_back(std::move(ranked));
  }
  return {};
}

struct ScoredHit {
  std::string chunk_id;
  double score = 0.0;
};

// The best `limit` documents for the match expression, ranked with `rank` (not yet used by
// another statement), whose last `filter_phrases` phrases only narrow the match.
Result<std::vector<ScoredHit>> run_ranked(Connection& db, const std::string& match, RankQuery& rank,
                                          size_t filter_phrases, size_t limit) {
  rank.filter_phrases = filter_phrases;
  auto stmt = db.prepare(kSearchSql);
  if (!stmt) return fail(stmt.error());
  auto bound = stmt->bind_pointer(1, &rank, kRankQueryPointerType);
  if (bound) bound = stmt->bind(2, match);
  if (bound) bound = stmt->bind(3, std::min<size_t>(limit, INT64_MAX));
  if (!bound) return fail(bound.error());
  std::vector<ScoredHit> hits;
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return hits;
    const sqlite::Row row = stmt->row();
    auto chunk_id = row.text_if_present("chunk_id");
    if (!chunk_id) continue;
    auto score = row.real("score");
    if (!score) return fail(score.error());
    hits.push_back({std::move(*chunk_id), *score});
  }
}

// Rows held by the rarest (phrase, field) pairs are ranked first, with at most this many of
// them, unless that is less than kNarrowedRowsPerHit per hit or the commonest pair's share.
constexpr int64_t kNarrowedRowsPerHit = 16;
constexpr int64_t kCommonestShare = 8;

// The best hits when narrowing the search proves them, else nothing (see narrowing.hpp).
// First the rows holding the rarest pairs are ranked; the lowest of their best `limit` scores
// tells which pairs every best row must hold. When the first ranking visited all of those
// rows it is the answer, otherwise the rows holding those pairs are ranked.
Result<std::optional<std::vector<ScoredHit>>> narrowed_hits(Connection& db,
                                                            const ParsedQuery& parsed,
                                                            const std::string& match,
                                                            const RankQuery& rank, size_t limit) {
  using Narrowed = std::optional<std::vector<ScoredHit>>;
  const std::vector<FieldPhrase> pairs = field_phrases(parsed, rank);
  int64_t commonest = 0;
  for (const FieldPhrase& pair : pairs) commonest = std::max(commonest, pair.rows);
  const int64_t budget =
      std::max(static_cast<int64_t>(std::min<size_t>(limit, INT32_MAX)) * kNarrowedRowsPerHit,
               commonest / kCommonestShare);
  const std::vector<FieldPhrase> first =
      distinct_field_phrases(rarest_field_phrases(pairs, budget));
  if (first.empty() || covers(first, pairs)) return Narrowed{};

  RankQuery first_rank = rank;
  auto best = run_ranked(db, narrowed_match(match, first), first_rank, first.size(), limit);
  if (!best) return fail(best.error());
  if (best->size() < limit || !first_rank.prepared) return Narrowed{};
  const std::vector<FieldPhrase> needed =
      field_phrases_needed(pairs, first_rank, best->back().score);
  if (covers(first, needed)) return Narrowed{std::move(*best)};
  if (covers(needed, pairs)) return Narrowed{};  // no row can be passed over

  RankQuery second_rank = rank;
  const std::vector<FieldPhrase> filter = distinct_field_phrases(needed);
  auto narrowed = run_ranked(db, narrowed_match(match, filter), second_rank, filter.size(), limit);
  if (!narrowed) return fail(narrowed.error());
  return Narrowed{std::move(*narrowed)};
}

// The best `limit` documents for the match expression, read from one snapshot.
Result<std::vector<Bm25Hit>> ranked_hits(Connection& db, TermStatistics& statistics,
                                         const ParsedQuery& parsed, const std::string& match,
                                         size_t limit, const Bm25SearchOptions& options) {
  RankQuery rank;
  rank.boosts = {1.0, options.title_boost, options.heading_boost};
  if (!options.exhaustive) rank.keep_best = limit;
  if (auto loaded = load_term_statistics(db, statistics, !options.exhaustive, parsed, rank);
      !loaded)
    return fail(loaded.error());
  std::optional<std::vector<ScoredHit>> scored;
  if (!options.exhaustive) {
    auto narrowed = narrowed_hits(db, parsed, match, rank, limit);
    if (!narrowed) return fail(narrowed.error());
    scored = std::move(*narrowed);
  }
  if (!scored) {
    auto all = run_ranked(db, match, rank, 0, limit);
    if (!all) return fail(all.error());
    scored = std::move(*all);
  }
  std::vector<Bm25Hit> hits;
  for (auto& hit : *scored)
    hits.push_back({std::move(hit.chunk_id), static_cast<float>(hit.score)});
  return hits;
}

}  // namespace

Result<std::vector<Bm25Hit>> Bm25Index::search(std::string_view query, size_t limit,
                                               const Bm25SearchOptions& options) const {
  auto first = search_once(query, limit, options);
  if (!first || !first->empty() || options.required_terms.empty()) return first;
  Bm25SearchOptions relaxed = options;
  relaxed.required_terms.clear();
  return search_once(query, limit, relaxed);
}

Result<std::vector<Bm25Hit>> Bm25Index::search_once(std::string_view query, size_t limit,
                                                    const Bm25SearchOptions& options) const {
  ParsedQuery parsed{question_phrases(query), {}};
  for (const auto& term : options.required_terms) {
    if (auto phrase = required_phrase(term); !phrase.empty()) {
      parsed.required.push_back(std::move(phrase));
    }
  }
  std::string match = parsed.match_expression();
  if (match.empty() || limit == 0 || !state_) return std::vector<Bm25Hit>{};

  auto reader = state_->readers.take();
  if (!reader) return fail(sqlite::index_error(kSearchFailure, reader.error()));
  auto hits = sqlite::in_read_transaction(reader->connection(), [&](Connection& db) {
    return ranked_hits(db, state_->term_statistics, parsed, match, limit, options);
  });
  if (!hits) return fail(sqlite::index_error(kSearchFailure, hits.error()));
  return hits;
}

}  // namespace quillmere::storage::text_index
