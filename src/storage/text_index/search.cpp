// Keyword search over a reader snapshot, scored with per-field BM25.
#include <algorithm>
#include <map>

#include "storage/sqlite/query.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/text_index/fts5_extensions.hpp"
#include "storage/text_index/index_state.hpp"
#include "storage/text_index/query.hpp"

namespace quillmere::storage::text_index {
namespace {

constexpr const char* kSearchFailure = "BM25 search failed";

constexpr const char* kSearchSql =
    "SELECT d.chunk_id, r.score FROM"
    " (SELECT rowid AS id, quillmere_bm25(chunk_terms, ?1) AS score FROM chunk_terms"
    "  WHERE chunk_terms MATCH ?2 ORDER BY score DESC, rowid LIMIT ?3) AS r"
    " JOIN chunk_docs AS d ON d.id = r.id ORDER BY r.score DESC, r.id";

int column_number(std::string_view name) {
  if (name == "content") return kContent;
  if (name == "title") return kTitle;
  if (name == "heading") return kHeading;
  return -1;
}

// Per-column document counts of every term of the query, from the snapshot.
Result<void> load_term_statistics(Connection& db, const ParsedQuery& query, RankQuery& rank) {
  auto stmt = db.prepare("SELECT col, doc FROM chunk_term_stats WHERE term = ?1");
  if (!stmt) return fail(stmt.error());
  std::map<std::string, std::array<int64_t, kColumnCount>, std::less<>> known;
  for (const Phrase* phrase : query.phrases()) {
    RankQuery::Phrase ranked;
    for (const auto& term : *phrase) {
      auto it = known.find(term);
      if (it == known.end()) {
        std::array<int64_t, kColumnCount> counts{};
        if (auto bound = stmt->rebind_all(term); !bound) return bound;
        auto rows = sqlite::collect_rows(
            *stmt, [](const sqlite::Row& row) -> Result<std::pair<int, int64_t>> {
              auto documents = row.int64("doc");
              if (!documents) return fail(documents.error());
              return std::pair{column_number(row.text_if_present("col").value_or("")), *documents};
            });
        if (!rows) return fail(rows.error());
        for (auto [column, documents] : *rows) {
          if (column >= 0) counts[column] = documents;
        }
        it = known.emplace(term, counts).first;
      }
      ranked.term_doc_counts.push_back(it->second);
    }
    rank.phrases.push_back(std::move(ranked));
  }
  return {};
}

// The best `limit` documents for the match expression, read from one snapshot.
Result<std::vector<Bm25Hit>> ranked_hits(Connection& db, const ParsedQuery& parsed,
                                         const std::string& match, size_t limit,
                                         const Bm25SearchOptions& options) {
  RankQuery rank;
  rank.boosts = {1.0, options.title_boost, options.heading_boost};
  if (!options.score_every_match) rank.keep_best = limit;
  if (auto loaded = load_term_statistics(db, parsed, rank); !loaded) return fail(loaded.error());
  auto stmt = db.prepare(kSearchSql);
  if (!stmt) return fail(stmt.error());
  auto bound = stmt->bind_pointer(1, &rank, kRankQueryPointerType);
  if (bound) bound = stmt->bind(2, match);
  if (bound) bound = stmt->bind(3, std::min<size_t>(limit, INT64_MAX));
  if (!bound) return fail(bound.error());
  std::vector<Bm25Hit> hits;
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return hits;
    const sqlite::Row row = stmt->row();
    auto chunk_id = row.text_if_present("chunk_id");
    if (!chunk_id) continue;
    auto score = row.real("score");
    if (!score) return fail(score.error());
    hits.push_back({std::move(*chunk_id), static_cast<float>(*score)});
  }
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
    return ranked_hits(db, parsed, match, limit, options);
  });
  if (!hits) return fail(sqlite::index_error(kSearchFailure, hits.error()));
  return hits;
}

}  // namespace quillmere::storage::text_index
