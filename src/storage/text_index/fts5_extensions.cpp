/*
 * Supplies FTS5 with the tokenizer, the BM25 ranking function and two row collectors, which SQLite
 * calls back while a statement runs. SQL hands the functions C++ objects as tagged pointers: a
 * RankQuery, whose weights are worked out on the first scored row and reused for later ones, or a
 * PhraseInstances, to which rows are added. Errors leave as SQLite codes or messages, as the
 * callers are C code. register_extensions must have run on a connection before its statements use
 * these names.
 */
#include "storage/text_index/fts5_extensions.hpp"

#include <sqlite3.h>

#include <cmath>
#include <exception>
#include <string>

#include "storage/text_index/analyser.hpp"

namespace quillmere::storage::text_index {
namespace {

// The tokenizer keeps no state: every instance is this one marker.
Fts5Tokenizer* tokenizer_instance() {
  static int marker;
  return reinterpret_cast<Fts5Tokenizer*>(&marker);
}

int create_tokenizer(void*, const char**, int, Fts5Tokenizer** out) {
  *out = tokenizer_instance();
  return SQLITE_OK;
}

void delete_tokenizer(Fts5Tokenizer*) {}

int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int length,
             int (*emit)(void*, int, const char*, int, int, int)) {
  // Exceptions must not unwind through SQLite's C frames, so they become result codes; bad_alloc
  // comes first because the std::exception handler would catch it too.
  try {
    std::string_view input(text ? text : "", text ? static_cast<size_t>(length) : 0);
    // Query words were built from analysed terms; indexed texts get the full analyser.
    auto tokens =
        (flags & FTS5_TOKENIZE_QUERY) ? reanalyse_terms(input) : analyse_with_bigrams(input);
    // A colocated token shares the position of the one before it, so it adds no step between the
    // words around it and phrases still match across it.
    for (const auto& token : tokens) {
      int rc = emit(context, token.colocated ? FTS5_TOKEN_COLOCATED : 0, token.term.data(),
                    static_cast<int>(token.term.size()), static_cast<int>(token.begin),
                    static_cast<int>(token.end));
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception&) {
    return SQLITE_ERROR;
  }
}

// Reads the snapshot's row count and column sizes once per query.
int prepare_rank_query(const Fts5ExtensionApi* api, Fts5Context* fts, RankQuery& query) {
  sqlite3_int64 rows = 0;
  if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
  PerColumn total{};
  for (int c = 0; c < kColumnCount; ++c) {
    sqlite3_int64 tokens = 0;
    if (int rc = api->xColumnTotalSize(fts, c, &tokens); rc != SQLITE_OK) return rc;
    total[c] = static_cast<double>(tokens);
  }
  query.prepare(rows, total);
  return SQLITE_OK;
}

// Counts the row's instances of each scored phrase per column.
int count_phrase_instances(const Fts5ExtensionApi* api, Fts5Context* fts, RankQuery& query) {
  // p is both FTS5's phrase number and the index into query.phrases. The scratch rows of
  // term_frequency get their size from prepare, which must have run.
  for (size_t p = 0; p < query.phrases.size(); ++p) {
    PerColumn& tf = query.term_frequency[p];
    tf.fill(0.0);
    Fts5PhraseIter iter;
    int column = 0, offset = 0;
    int rc = api->xPhraseFirst(fts, static_cast<int>(p), &iter, &column, &offset);
    if (rc != SQLITE_OK) return rc;
    // A negative column marks the end of the row's instances, so a phrase absent from this row
    // keeps its zeros.
    for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) {
      if (column < kColumnCount) tf[column] += 1.0;
    }
  }
  return SQLITE_OK;
}

// Scores one row as the sum of bm25_part over each phrase and field with an instance. The sum is
// returned without the sign change of FTS5's own bm25, so better rows have larger values.
void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
          sqlite3_value** argv) {
  auto* query = argc == 1
                    ? static_cast<RankQuery*>(sqlite3_value_pointer(argv[0], kRankQueryPointerType))
                    : nullptr;
  if (!query) {
    sqlite3_result_error(result, "quillmere_bm25 needs its query argument", -1);
    return;
  }
  if (api->xPhraseCount(fts) != static_cast<int>(query->phrases.size())) {
    sqlite3_result_error(result, "quillmere_bm25: the query's phrases do not match", -1);
    return;
  }
  // Done once per RankQuery: an object used again for another query or a changed index would keep
  // the old weights and averages.
  if (!query->prepared) {
    if (int rc = prepare_rank_query(api, fts, *query); rc != SQLITE_OK) {
      sqlite3_result_error_code(result, rc);
      return;
    }
  }
  if (int rc = count_phrase_instances(api, fts, *query); rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  PerColumn length{};
  std::array<bool, kColumnCount> length_read{};
  double score = 0.0;
  for (size_t p = 0; p < query->phrases.size(); ++p) {
    for (int c = 0; c < kColumnCount; ++c) {
      double tf = query->term_frequency[p][c];
      if (tf == 0.0) continue;
      // Lengths are fetched only for fields with an instance, and once per row however many
      // phrases share the field.
      if (!length_read[c]) {
        int tokens = 0;
        if (int rc = api->xColumnSize(fts, c, &tokens); rc != SQLITE_OK) {
          sqlite3_result_error_code(result, rc);
          return;
        }
        length[c] = tokens;
        length_read[c] = true;
      }
      score += bm25_part(query->weight[p][c], tf, field_norm(length[c], query->average_length[c]));
    }
  }
  sqlite3_result_double(result, score);
}

PhraseInstances* phrase_instances_argument(sqlite3_context* result, int argc, sqlite3_value** argv,
                                           const char* function) {
  auto* sink = argc == 1 ? static_cast<PhraseInstances*>(
                               sqlite3_value_pointer(argv[0], kPhraseInstancesPointerType))
                         : nullptr;
  if (!sink) {
    const std::string message = std::string(function) + " needs its collecting argument";
    sqlite3_result_error(result, message.c_str(), -1);
  }
  return sink;
}

// Adds the current row of `fts` with its instances of phrase 0 per field.
int add_phrase_row(const Fts5ExtensionApi* api, Fts5Context* fts, PhraseInstances& sink) {
  std::array<uint32_t, kColumnCount> counts{};
  Fts5PhraseIter iter;
  int column = 0, offset = 0;
  if (int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset); rc != SQLITE_OK) return rc;
  for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) {
    if (column < kColumnCount) ++counts[column];
  }
  try {
    sink.rowids.push_back(api->xRowid(fts));
    sink.counts.push_back(counts);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

void collect_phrase_rows(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                         int argc, sqlite3_value** argv) {
  PhraseInstances* sink = phrase_instances_argument(result, argc, argv, kPhraseRowsFunctionName);
  if (!sink) return;
  if (int rc = add_phrase_row(api, fts, *sink); rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  sqlite3_result_null(result);
}

void collect_all_phrase_rows(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                             int argc, sqlite3_value** argv) {
  PhraseInstances* sink = phrase_instances_argument(result, argc, argv, kAllPhraseRowsFunctionName);
  if (!sink) return;
  // Each call walks the whole index, so clearing first keeps a statement that visits several rows
  // from collecting duplicates.
  sink->rowids.clear();
  sink->counts.clear();
  auto each_row = [](const Fts5ExtensionApi* api, Fts5Context* fts, void* sink) {
    return add_phrase_row(api, fts, *static_cast<PhraseInstances*>(sink));
  };
  // FTS5 calls each_row with a context placed on each row holding phrase 0; an error code from it
  // ends the walk and comes back here.
  if (int rc = api->xQueryPhrase(fts, 0, sink, each_row); rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  sqlite3_result_null(result);
}

fts5_api* fts5_api_of(sqlite::Connection& db) {
  fts5_api* api = nullptr;
  auto stmt = db.prepare("SELECT fts5(?1)");
  // FTS5 writes its API pointer through the bound address during the step. The step's own result
  // is not needed, because api stays null unless it was written.
  if (!stmt || !stmt->bind_pointer(1, &api, "fts5_api_ptr")) return nullptr;
  (void)stmt->step();
  return api;
}

}  // namespace

void RankQuery::prepare(int64_t rows, const PerColumn& total_length) {
  for (int c = 0; c < kColumnCount; ++c) {
    // An empty index gets an average of 0, for which field_norm leaves the length out.
    average_length[c] = rows > 0 ? total_length[c] / static_cast<double>(rows) : 0.0;
  }
  weight.assign(phrases.size(), PerColumn{});
  for (size_t p = 0; p < phrases.size(); ++p) {
    PerColumn idf{};
    // A phrase's idf is the sum over its terms, each from its own document count rather than from
    // a count of the whole phrase.
    for (const auto& counts : phrases[p].term_doc_counts) {
      for (int c = 0; c < kColumnCount; ++c) {
        idf[c] += bm25_idf(static_cast<double>(rows), static_cast<double>(counts[c]));
      }
    }
    // With boost 2 and idf 1.5 the weight is 2 × 1.5 × 2.2 = 6.6; one instance in a field of
    // average length (norm 1) then gives 6.6 × 1 ÷ (1 + 1.2) = 3, which is boost × idf.
    for (int c = 0; c < kColumnCount; ++c) weight[p][c] = boosts[c] * idf[c] * (kBm25K1 + 1.0);
  }
  term_frequency.assign(phrases.size(), PerColumn{});
  prepared = true;
}

// With 10 documents, a term in 1 of them gives ln(1 + 9.5 ÷ 1.5) ≈ 1.99 and a term in all 10 gives
// ln(1 + 0.5 ÷ 10.5) ≈ 0.05; without the added 1 such a common term would count against a row.
double bm25_idf(double documents, double documents_with_term) {
  return std::log(1.0 + (documents - documents_with_term + 0.5) / (documents_with_term + 0.5));
}

Result<void> register_extensions(sqlite::Connection& db) {
  fts5_api* api = fts5_api_of(db);
  if (!api) return fail(Error::storage("this SQLite library has no FTS5 support"));
  static fts5_tokenizer tokenizer{create_tokenizer, delete_tokenizer, tokenize};
  if (api->xCreateTokenizer(api, kTokenizerName, nullptr, &tokenizer, nullptr) != SQLITE_OK ||
      api->xCreateFunction(api, kRankFunctionName, nullptr, rank, nullptr) != SQLITE_OK ||
      api->xCreateFunction(api, kPhraseRowsFunctionName, nullptr, collect_phrase_rows, nullptr) !=
          SQLITE_OK ||
      api->xCreateFunction(api, kAllPhraseRowsFunctionName, nullptr, collect_all_phrase_rows,
                           nullptr) != SQLITE_OK) {
    return fail(db.last_error());
  }
  return {};
}

}  // namespace quillmere::storage::text_index
