// Keyword search over a reader snapshot, scored with per-field BM25.
#include <algorithm>
#include <optional>

#include "storage/sqlite/query.hpp"
#include "storage/text_index/analyser.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/text_index/fts5_extensions.hpp"
#include "storage/text_index/fts_query.hpp"
#include "storage/text_index/index_state.hpp"
#include "storage/text_index/postings_cache.hpp"
#include "storage/text_index/postings_ranking.hpp"
#include "text/char_bigrams.hpp"
#include "text/segment.hpp"
#include "text/utf8.hpp"

namespace quillmere::storage::text_index {
namespace {

constexpr const char* kSearchFailure = "BM25 search failed";
// Fewer bigrams are too common for the documents holding them all to rank first.
constexpr size_t kMinBigramsFirst = 3;
// How many of the documents holding every bigram are read to find those holding the runs
// as they stand.
constexpr size_t kBigramHoldersRead = 400;

// The LIMIT applies inside the subquery, so only the best ?3 rows are joined to their chunk ids.
// The outer ORDER BY repeats the order because a join promises none; equal scores fall back to the
// smaller rowid, which keeps results repeatable.
constexpr const char* kSearchSql =
    "SELECT d.chunk_id, r.score FROM"
    " (SELECT rowid AS id, quillmere_bm25(chunk_terms, ?1) AS score FROM chunk_terms"
    "  WHERE chunk_terms MATCH ?2 ORDER BY score DESC, rowid LIMIT ?3) AS r"
    " JOIN chunk_docs AS d ON d.id = r.id ORDER BY r.score DESC, r.id";
constexpr const char* kChunkIdSql = "SELECT chunk_id FROM chunk_docs WHERE id = ?1";
constexpr const char* kContentSql =
    "SELECT t.content FROM chunk_docs AS d JOIN chunk_terms AS t ON t.rowid = d.id"
    " WHERE d.chunk_id = ?1";

// Per-column document counts of every term of the query, from the snapshot.
Result<void> load_term_statistics(TermStatistics::Snapshot& snapshot, const ParsedQuery& query,
                                  RankQuery& rank) {
  // Entries go into rank.phrases in the order of query.phrases(), the same order ranked_in_memory
  // uses; a phrase of several terms gets one set of counts per term.
  for (const Phrase* phrase : query.phrases()) {
    RankQuery::Phrase ranked;
    for (const auto& term : *phrase) {
      auto counts = snapshot.counts(term);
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

// The best `limit` documents for the match expression, ranked by FTS5 with the ranking
// function scoring every matching row.
Result<std::vector<ScoredHit>> ranked_by_fts5(Connection& db, const std::string& match,
                                              RankQuery& rank, size_t limit) {
  auto stmt = db.prepare(kSearchSql);
  if (!stmt) return fail(stmt.error());
  // The statement gets only the address of rank, so rank must stay alive and in place until the
  // last step; it belongs to the caller and outlives stmt.
  auto bound = stmt->bind_pointer(1, &rank, kRankQueryPointerType);
  if (bound) bound = stmt->bind(2, match);
  // SQLite integers are signed: a size_t above INT64_MAX would turn negative, and a negative LIMIT
  // means no limit.
  if (bound) bound = stmt->bind(3, std::min<size_t>(limit, INT64_MAX));
  if (!bound) return fail(bound.error());
  std::vector<ScoredHit> hits;
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return hits;
    const sqlite::Row row = stmt->row();
    auto chunk_id = row.text_if_present("chunk_id");
    // A row without a chunk id is dropped after the LIMIT was applied, so the result can be
    // shorter than limit even when more documents match.
    if (!chunk_id) continue;
    auto score = row.real("score");
    if (!score) return fail(score.error());
    hits.push_back({std::move(*chunk_id), *score});
  }
}

// The same hits ranked in memory over the phrases' rows (see postings.hpp). A phrase of one
// term holds the term's document counts too: its rows in each field.
Result<std::vector<ScoredHit>> ranked_in_memory(Connection& db, PostingsCache& postings,
                                                TermStatistics::Snapshot& snapshot,
                                                const ParsedQuery& parsed, RankQuery& rank,
                                                size_t limit) {
  // Needs a snapshot made with reuse, since one made without it has an empty version. The version
  // ties the cached table and phrase rows to the index state this transaction sees.
  auto table = postings.row_table(db, snapshot.version());
  if (!table) return fail(table.error());
  const std::vector<const Phrase*> phrases = parsed.phrases();
  std::vector<std::shared_ptr<const PhraseRows>> phrase_rows(phrases.size());
  auto read_rows = [&](size_t p) -> Result<void> {
    auto rows = postings.phrase_rows(db, snapshot.version(), **table, *phrases[p]);
    if (!rows) return fail(rows.error());
    phrase_rows[p] = std::move(*rows);
    return {};
  };
  // The required phrases first: when one is in no row nothing matches, and the question's
  // other phrases, whose lists may be long, are not read.
  for (size_t p = parsed.any_of.size(); p < phrases.size(); ++p) {
    // Relies on phrases() listing any_of before required: with three any_of phrases and two
    // required ones, p takes 3 and 4.
    if (auto read = read_rows(p); !read) return fail(read.error());
    if (phrase_rows[p]->rows.empty()) return std::vector<ScoredHit>{};
  }
  for (size_t p = 0; p < phrases.size(); ++p) {
    // Only the any_of phrases are still null here; the required ones were filled by the loop
    // above.
    if (!phrase_rows[p]) {
      if (auto read = read_rows(p); !read) return fail(read.error());
    }
    const Phrase* phrase = phrases[p];
    const std::shared_ptr<const PhraseRows>& rows = phrase_rows[p];
    RankQuery::Phrase ranked;
    if (phrase->size() == 1) {
      TermCounts counts{};
      for (int c = 0; c < kColumnCount; ++c)
        counts[c] = static_cast<int64_t>(rows->fields[c].rows.size());
      ranked.term_doc_counts.push_back(counts);
    } else {
      // The rows of a longer phrase say where the whole phrase occurs, not how many documents hold
      // each of its terms, so those counts come from the snapshot.
      for (const auto& term : *phrase) {
        auto counts = snapshot.counts(term);
        if (!counts) return fail(counts.error());
        ranked.term_doc_counts.push_back(*counts);
      }
    }
    rank.phrases.push_back(std::move(ranked));
  }
  // Comes after the loop so that rank holds every phrase before best_rows scores with it.
  rank.prepare((*table)->row_count, (*table)->total_length);
  // Passing any_of.size() tells best_rows where the required phrases begin in phrase_rows.
  const std::vector<RankedRow> best =
      best_rows(**table, rank, phrase_rows, parsed.any_of.size(), limit);
  auto stmt = db.prepare(kChunkIdSql);
  if (!stmt) return fail(stmt.error());
  std::vector<ScoredHit> hits;
  for (const RankedRow& row : best) {
    if (auto bound = stmt->rebind_all(row.rowid); !bound) return fail(bound.error());
    auto chunk_id = sqlite::first_row(
        *stmt, [](const sqlite::Row& found) -> Result<std::optional<std::string>> {
          return found.text_if_present("chunk_id");
        });
    if (!chunk_id) return fail(chunk_id.error());
    // The outer optional is empty when no row has this id, the inner one when its chunk_id is
    // null; either way the hit is left out.
    if (*chunk_id && **chunk_id) hits.push_back({std::move(***chunk_id), row.score});
  }
  return hits;
}

// The best `limit` documents for the match expression, read from one snapshot.
Result<std::vector<Bm25Hit>> ranked_hits(Connection& db, TermStatistics& statistics,
                                         PostingsCache& postings, const ParsedQuery& parsed,
                                         const std::string& match, size_t limit,
                                         const Bm25SearchOptions& options) {
  RankQuery rank;
  // The first field keeps weight 1, so the title and heading boosts act relative to it.
  rank.boosts = {1.0, options.title_boost, options.heading_boost};
  // An exhaustive search takes a snapshot without reuse: its counts are read afresh and none are
  // remembered for later searches.
  auto snapshot = statistics.snapshot(db, !options.exhaustive);
  if (!snapshot) return fail(snapshot.error());
  Result<std::vector<ScoredHit>> scored = std::vector<ScoredHit>{};
  if (options.exhaustive) {
    if (auto loaded = load_term_statistics(*snapshot, parsed, rank); !loaded)
      return fail(loaded.error());
    scored = ranked_by_fts5(db, match, rank, limit);
  } else {
    scored = ranked_in_memory(db, postings, *snapshot, parsed, rank, limit);
  }
  if (!scored) return fail(scored.error());
  std::vector<Bm25Hit> hits;
  // Ranking was done on doubles. Narrowing to float may make neighbouring scores equal, but the
  // order is already fixed.
  for (auto& hit : *scored)
    hits.push_back({std::move(hit.chunk_id), static_cast<float>(hit.score)});
  return hits;
}

// Moves the hits whose document holds every run of two or more characters as it stands
// ahead of the others, keeping the order within both.
Result<void> put_verbatim_first(Connection& db, const std::vector<std::string_view>& runs,
                                std::vector<Bm25Hit>& hits) {
  auto stmt = db.prepare(kContentSql);
  if (!stmt) return fail(stmt.error());
  std::vector<char> verbatim(hits.size(), 0);
  for (size_t i = 0; i < hits.size(); ++i) {
    if (auto bound = stmt->rebind_all(std::string_view(hits[i].chunk_id)); !bound)
      return fail(bound.error());
    auto content =
        sqlite::first_row(*stmt, [](const sqlite::Row& row) -> Result<std::optional<std::string>> {
          return row.text_if_present("content");
        });
    if (!content) return fail(content.error());
    // A chunk that is gone or has no content keeps its 0 and sorts behind the verbatim ones.
    if (!*content || !**content) continue;
    const std::string joined = text::join_segmented_runs(***content);
    // Runs of one character are not checked: of runs with 3, 1 and 2 characters, the first and
    // last must both be found. With no run left to check, every hit that has content counts as
    // verbatim.
    verbatim[i] = std::ranges::all_of(runs, [&](std::string_view run) {
      return text::utf8::char_count(run) < 2 || joined.find(run) != std::string::npos;
    });
  }
  std::vector<Bm25Hit> ordered;
  ordered.reserve(hits.size());
  // Two passes make a stable partition: flags 0, 1, 0, 1 give the hits 1, 3, 0, 2. Each hit
  // matches one pass only, so it is moved once.
  for (const bool first : {true, false})
    for (size_t i = 0; i < hits.size(); ++i)
      if (static_cast<bool>(verbatim[i]) == first) ordered.push_back(std::move(hits[i]));
  hits = std::move(ordered);
  return {};
}

}  // namespace

// Makes the same row_table request that ranked_in_memory makes in each search, for the index
// version current now, so the table can be read ahead of the first query. Without state there is
// nothing to load and the call succeeds.
Result<void> Bm25Index::load() const {
  if (!state_) return {};
  auto reader = state_->readers.take();
  if (!reader) return fail(sqlite::index_error(kSearchFailure, reader.error()));
  auto loaded =
      sqlite::in_read_transaction(reader->connection(), [&](Connection& db) -> Result<void> {
        auto snapshot = state_->term_statistics.snapshot(db, true);
        if (!snapshot) return fail(snapshot.error());
        auto table = state_->postings.row_table(db, snapshot->version());
        if (!table) return fail(table.error());
        return {};
      });
  if (!loaded) return fail(sqlite::index_error(kSearchFailure, loaded.error()));
  return {};
}

// Runs search_once up to three times: with the required terms, without them if that found nothing,
// and with every bigram required. Documents from the last run lead the result and the earlier hits
// fill it up.
Result<std::vector<Bm25Hit>> Bm25Index::search(std::string_view query, size_t limit,
                                               const Bm25SearchOptions& options) const {
  Bm25SearchOptions used = options;
  auto hits = search_once(query, limit, used);
  if (hits && hits->empty() && !used.required_terms.empty()) {
    // The cleared terms stay cleared in used, so the bigram search below does not bring back a
    // requirement that matched nothing.
    used.required_terms.clear();
    hits = search_once(query, limit, used);
  }
  if (!hits || hits->empty() || used.every_bigram ||
      bigram_terms(text::segment_words(query)).size() < kMinBigramsFirst)
    return hits;
  used.every_bigram = true;
  // Reads more than limit because the verbatim check reorders before the cut: with limit 10, up to
  // 400 documents are read, and one ranked 300th can still come first.
  auto holding_all = search_once(query, std::max(limit, kBigramHoldersRead), used);
  if (!holding_all) return fail(holding_all.error());
  // state_ is set here, because search_once finds no hits without it and the empty case has
  // returned.
  auto reader = state_->readers.take();
  if (!reader) return fail(sqlite::index_error(kSearchFailure, reader.error()));
  auto verbatim_first = sqlite::in_read_transaction(reader->connection(), [&](Connection& db) {
    return put_verbatim_first(db, text::han_kana_runs(query), *holding_all);
  });
  if (!verbatim_first) return fail(sqlite::index_error(kSearchFailure, verbatim_first.error()));
  if (holding_all->size() > limit) holding_all->resize(limit);
  // With limit 10 and four documents holding every bigram, up to six earlier hits follow in their
  // own order, skipping chunks already listed. Scores therefore need not fall from the first hit
  // to the last.
  for (Bm25Hit& hit : *hits) {
    if (holding_all->size() == limit) break;
    if (std::ranges::none_of(*holding_all,
                             [&](const Bm25Hit& held) { return held.chunk_id == hit.chunk_id; }))
      holding_all->push_back(std::move(hit));
  }
  return holding_all;
}

Result<std::vector<Bm25Hit>> Bm25Index::search_once(std::string_view query, size_t limit,
                                                    const Bm25SearchOptions& options) const {
  ParsedQuery parsed{question_phrases(query), {}};
  if (options.every_bigram) {
    // stable_partition returns the tail that fails the test, here the bigram phrases; both groups
    // keep their order.
    auto bigram = std::ranges::stable_partition(
        parsed.any_of, [](const Phrase& phrase) { return !is_bigram_phrase(phrase); });
    parsed.required.assign(std::make_move_iterator(bigram.begin()),
                           std::make_move_iterator(bigram.end()));
    // These phrases were moved from, so they must leave any_of before the match expression is
    // built.
    parsed.any_of.erase(bigram.begin(), bigram.end());
  }
  for (const auto& term : options.required_terms) {
    // A term that yields no phrase is ignored instead of becoming a requirement.
    if (auto phrase = required_phrase(term); !phrase.empty()) {
      parsed.required.push_back(std::move(phrase));
    }
  }
  std::string match = parsed.match_expression();
  // The in-memory ranking does not use the match text, but an empty one still ends the search for
  // both paths before a reader is taken.
  if (match.empty() || limit == 0 || !state_) return std::vector<Bm25Hit>{};

  auto reader = state_->readers.take();
  if (!reader) return fail(sqlite::index_error(kSearchFailure, reader.error()));
  // One read transaction covers the version, the counts and the rows, so a commit made meanwhile
  // cannot mix two index states in a ranking.
  auto hits = sqlite::in_read_transaction(reader->connection(), [&](Connection& db) {
    return ranked_hits(db, state_->term_statistics, state_->postings, parsed, match, limit,
                       options);
  });
  if (!hits) return fail(sqlite::index_error(kSearchFailure, hits.error()));
  return hits;
}

}  // namespace quillmere::storage::text_index
