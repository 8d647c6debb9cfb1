// Keyword search over a reader snapshot, scored with per-field BM25.
#include <map>

#include <fmt/format.h>

#include "storage/text_index/bm25_index.hpp"
#include "storage/text_index/fts5_extensions.hpp"
#include "storage/text_index/index_state.hpp"
#include "storage/text_index/query.hpp"

namespace quillmere::storage::text_index {
namespace {

constexpr const char* kSearchSql =
    "SELECT d.chunk_id, r.score FROM"
    " (SELECT rowid AS id, quillmere_bm25(chunk_terms, ?1) AS score FROM chunk_terms"
    "  WHERE chunk_terms MATCH ?2 ORDER BY score DESC, rowid LIMIT ?3) AS r"
    " JOIN chunk_docs AS d ON d.id = r.id ORDER BY r.score DESC, r.id";

Error search_error(std::string_view cause) {
  return Error::index(fmt::format("BM25 search failed: {}", cause));
}

// Ends the read transaction that pins one snapshot for a whole search.
struct ReadTransaction {
  sqlite3* db;
  ~ReadTransaction() { (void)exec(db, "COMMIT"); }
};

int column_number(std::string_view name) {
  if (name == "content") return kContent;
  if (name == "title") return kTitle;
  if (name == "heading") return kHeading;
  return -1;
}

// Per-column document counts of every term of the query, from the snapshot.
SqlResult<void> load_term_statistics(sqlite3* db, const ParsedQuery& query, RankQuery& rank) {
  auto stmt = prepare(db, "SELECT col, doc FROM chunk_term_stats WHERE term = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  std::map<std::string, std::array<int64_t, kColumnCount>, std::less<>> known;
  for (const Phrase* phrase : query.phrases()) {
    RankQuery::Phrase ranked;
    for (const auto& term : *phrase) {
      auto it = known.find(term);
      if (it == known.end()) {
        std::array<int64_t, kColumnCount> counts{};
        bind_text(stmt->get(), 1, term);
        int rc;
        while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
          auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
          if (int column = column_number(name ? name : ""); column >= 0) {
            counts[column] = sqlite3_column_int64(stmt->get(), 1);
          }
        }
        sqlite3_reset(stmt->get());
        if (rc != SQLITE_DONE) return std::unexpected(error_text(db));
        it = known.emplace(term, counts).first;
      }
      ranked.term_doc_counts.push_back(it->second);
    }
    rank.phrases.push_back(std::move(ranked));
  }
  return {};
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
  if (!reader) return fail(search_error(reader.error()));
  sqlite3* db = reader->get();
  if (auto begin = exec(db, "BEGIN"); !begin) return fail(search_error(begin.error()));
  ReadTransaction snapshot{db};

  RankQuery rank;
  rank.boosts = {1.0, options.title_boost, options.heading_boost};
  if (auto loaded = load_term_statistics(db, parsed, rank); !loaded) {
    return fail(search_error(loaded.error()));
  }
  auto stmt = prepare(db, kSearchSql);
  if (!stmt) return fail(search_error(stmt.error()));
  sqlite3_bind_pointer(stmt->get(), 1, &rank, kRankQueryPointerType, nullptr);
  bind_text(stmt->get(), 2, match);
  sqlite3_bind_int64(stmt->get(), 3,
                     static_cast<sqlite3_int64>(std::min<size_t>(limit, INT64_MAX)));

  std::vector<Bm25Hit> hits;
  int rc;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    if (sqlite3_column_type(stmt->get(), 0) != SQLITE_TEXT) continue;
    hits.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0)),
                    static_cast<float>(sqlite3_column_double(stmt->get(), 1))});
  }
  if (rc != SQLITE_DONE) return fail(search_error(error_text(db)));
  return hits;
}

}  // namespace quillmere::storage::text_index
