// Known-item search over a corpus written by bench/known_item/make_corpus.py: ingests its
// vault with the real engine and the generated embedding model, builds an FTS5 baseline over
// the same notes (unicode61 and trigram tokenizers, file name and body, the question's words
// OR-ed, bm25 order), asks every question of each side, and prints R@1 and R@5 per language
// and question kind, then where the engine lost the questions it missed (recall, ranking or
// a later stage), then the time per question, cold (the first time it is asked in this
// process, on a freshly opened engine or database) and warm (the same question asked again).
//
//   known_item_search CORPUS
//
// CORPUS holds vault/ and questions.tsv; the engine's data folder and the FTS5 database are
// written under CORPUS/data (emptied first).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "storage/sqlite/connection.hpp"
#include "support/latency.hpp"
#include "support/scratch_vault.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using bench::must;

struct Question {
  std::string language;
  std::string kind;  // title, phrase or substring
  std::string path;  // vault-relative path of the note that answers it
  std::string text;
};

std::vector<Question> read_questions(const fs::path& file) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "cannot read %s; write the corpus with make_corpus.py first\n",
                 file.c_str());
    std::exit(1);
  }
  std::vector<Question> questions;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    if (fields.size() != 4) {
      std::fprintf(stderr, "skipping a malformed line of %s\n", file.c_str());
      continue;
    }
    questions.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return questions;
}

// The notes one side returned for a question, best first, each once.
using Ranking = std::vector<std::string>;

// Where the engine lost a question it did not answer within five notes.
enum class Loss { None, Recall, Ranking, AfterRanking };

// One side of the comparison: its answers to every question and its time per question.
struct Side {
  std::string name;
  std::vector<Ranking> rankings;
  std::vector<Loss> losses;  // the engine's sides only, one per question
  std::vector<double> cold_ms;
  std::vector<double> warm_ms;
  size_t failures = 0;
};

// Asks every question twice through `ask`, cold then warm, after one question of its own
// that waits for what the side loads when it opens. A failed question counts as a miss; the
// first failure is shown.
Side ask_all(std::string name, const std::vector<Question>& questions,
             const std::function<Result<Ranking>(const std::string&)>& ask) {
  Side side{std::move(name), {}, {}, {}, {}, 0};
  (void)ask("warm-up");
  std::string first_failure;
  for (const bool warm : {false, true}) {
    for (const Question& q : questions) {
      const auto started = std::chrono::steady_clock::now();
      auto ranking = ask(q.text);
      (warm ? side.warm_ms : side.cold_ms).push_back(bench::ms_since(started));
      if (warm) continue;
      if (!ranking && side.failures++ == 0)
        first_failure = fmt::format(" (the first: {}: {})", q.text, ranking.error().to_string());
      side.rankings.push_back(ranking ? std::move(*ranking) : Ranking{});
    }
  }
  fmt::print(stderr, "{}: {} questions asked{}\n", side.name, questions.size(),
             side.failures ? fmt::format(", {} failed{}", side.failures, first_failure) : "");
  return side;
}

config::Config engine_config(const fs::path& corpus) {
  config::Config config;
  config.vault_path = corpus / "vault";
  config.sqlite_path = corpus / "data" / "engine" / "rag.sqlite";
  config.vector_table_path = corpus / "data" / "engine" / "vectors";
  config.text_index_path = corpus / "data" / "engine" / "text_index";
  config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  return config;
}

void ingest(const config::Config& config) {
  const auto started = std::chrono::steady_clock::now();
  auto engine = must(engine::Engine::connect(config));
  auto report = must(engine->ingest([](const ingestion::IngestProgress&) {}));
  std::fprintf(stderr, "engine ingest: %llu notes, %llu chunks, %llu errors in %.1f s\n",
               static_cast<unsigned long long>(report.pipeline.scanned),
               static_cast<unsigned long long>(report.index.indexed),
               static_cast<unsigned long long>(report.pipeline.errors.size()),
               bench::ms_since(started) / 1000);
}

// The notes of `hits`, best first, each once.
Ranking notes_of(const std::vector<retrieval::SearchHit>& hits) {
  Ranking notes;
  for (const auto& hit : hits)
    if (std::ranges::find(notes, hit.source_path) == notes.end()) notes.push_back(hit.source_path);
  return notes;
}

bool found_within(const Ranking& ranking, const std::string& path, size_t k) {
  const auto end = ranking.begin() + static_cast<std::ptrdiff_t>(std::min(k, ranking.size()));
  return std::find(ranking.begin(), end, path) != end;
}

// Where a question missed within five notes was lost: not recalled at all, recalled but
// ranked lower, or ranked high enough among the candidates and then dropped (by the
// relevance cut, the diversity selection or the final count).
Loss loss_of(const retrieval::RetrievalOutcome& outcome, const std::string& path) {
  if (found_within(notes_of(outcome.hits), path, 5)) return Loss::None;
  const Ranking candidates = notes_of(outcome.candidates);
  if (std::ranges::find(candidates, path) == candidates.end()) return Loss::Recall;
  return found_within(candidates, path, 5) ? Loss::AfterRanking : Loss::Ranking;
}

Side ask_engine(const config::Config& config, const std::vector<Question>& questions,
                domain::RetrievalMode mode, std::string name) {
  auto engine = must(engine::Engine::open_read_only(config));
  retrieval::RetrievalRequest request;
  request.mode = mode;
  Side side = ask_all(std::move(name), questions, [&](const std::string& text) -> Result<Ranking> {
    auto outcome = engine->search(text, request);
    if (!outcome) return fail(outcome.error());
    return notes_of(outcome->hits);
  });
  for (const Question& q : questions) {
    auto outcome = engine->search(q.text, request);
    side.losses.push_back(outcome ? loss_of(*outcome, q.path) : Loss::Recall);
  }
  return side;
}

// The FTS5 baseline's tables, one per tokenizer, over every Markdown note of the vault.
const std::pair<std::string, std::string> kTokenizers[] = {{"fts5-unicode61", "unicode61"},
                                                           {"fts5-trigram", "trigram"}};

std::string table_of(const std::string& side) {
  return side == "fts5-trigram" ? "tri" : "u61";
}

fs::path build_fts5(const fs::path& corpus) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path file = corpus / "data" / "fts5.sqlite";
  auto db = must(storage::sqlite::Connection::open(file, storage::sqlite::OpenMode::ReadWriteCreate,
                                                   std::chrono::milliseconds(1000)));
  for (const auto& [side, tokenizer] : kTokenizers)
    must(db.execute_script(
        fmt::format("CREATE VIRTUAL TABLE {} USING fts5(path UNINDEXED, name, body, "
                    "tokenize='{}');",
                    table_of(side), tokenizer)));
  must(db.execute_script("BEGIN;"));
  size_t notes = 0;
  const fs::path vault = corpus / "vault";
  for (const auto& entry : fs::recursive_directory_iterator(vault)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), {});
    const std::string path = fs::relative(entry.path(), vault).generic_string();
    const std::string name = entry.path().stem().string();
    for (const auto& [side, tokenizer] : kTokenizers) {
      auto insert = must(db.prepare(
          fmt::format("INSERT INTO {}(path, name, body) VALUES (?1, ?2, ?3)", table_of(side))));
      must(insert.bind_all(path, name, body));
      must(insert.run());
    }
    ++notes;
  }
  must(db.execute_script("COMMIT;"));
  must(std::move(db).close());
  std::fprintf(stderr, "fts5 baseline: %zu notes in %.1f s\n", notes,
               bench::ms_since(started) / 1000);
  return file;
}

// The question's blank-separated words, each quoted, OR-ed.
std::string or_of_words(const std::string& question) {
  std::string match;
  std::istringstream words(question);
  for (std::string word; words >> word;) {
    std::string quoted = "\"";
    for (char c : word) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    match += (match.empty() ? "" : " OR ") + quoted + "\"";
  }
  return match;
}

Side ask_fts5(const fs::path& file, const std::vector<Question>& questions,
              const std::string& side) {
  auto db = must(storage::sqlite::Connection::open(file, storage::sqlite::OpenMode::ReadOnly,
                                                   std::chrono::milliseconds(1000)));
  const std::string table = table_of(side);
  auto query = must(db.prepare(
      fmt::format("SELECT path FROM {0} WHERE {0} MATCH ?1 ORDER BY bm25({0}) LIMIT 5", table)));
  return ask_all(side, questions, [&](const std::string& text) -> Result<Ranking> {
    if (auto bound = query.rebind_all(or_of_words(text)); !bound) return fail(bound.error());
    Ranking notes;
    while (true) {
      auto more = query.step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto path = query.row().text("path");
      if (!path) return fail(path.error());
      notes.push_back(std::move(*path));
    }
    return notes;
  });
}

void print_recall(const std::vector<Question>& questions, const std::vector<Side>& sides) {
  std::set<std::string> languages;
  for (const Question& q : questions) languages.insert(q.language);
  std::vector<std::string> rows(languages.begin(), languages.end());
  rows.push_back("all");
  std::string header = "| language | kind | questions |";
  std::string rule = "|---|---|---:|";
  for (const Side& side : sides) {
    header += fmt::format(" {} R@1 (R@5) |", side.name);
    rule += "---:|";
  }
  fmt::print("\nKnown-item recall in %, R@1 (R@5):\n\n{}\n{}\n", header, rule);
  for (const std::string& language : rows) {
    for (const std::string kind : {"title", "phrase", "substring"}) {
      std::vector<size_t> asked;
      for (size_t i = 0; i < questions.size(); ++i)
        if ((language == "all" || questions[i].language == language) && questions[i].kind == kind)
          asked.push_back(i);
      if (asked.empty()) continue;
      std::string line = fmt::format("| {} | {} | {} |", language, kind, asked.size());
      for (const Side& side : sides) {
        size_t at1 = 0, at5 = 0;
        for (size_t i : asked) {
          at1 += found_within(side.rankings[i], questions[i].path, 1);
          at5 += found_within(side.rankings[i], questions[i].path, 5);
        }
        const double n = static_cast<double>(asked.size());
        line += fmt::format(" {:.0f} ({:.0f}) |", 100.0 * static_cast<double>(at1) / n,
                            100.0 * static_cast<double>(at5) / n);
      }
      fmt::print("{}\n", line);
    }
  }
}

// Per language and kind, how many questions each engine side missed within five notes, by
// the stage that lost them.
void print_losses(const std::vector<Question>& questions, const std::vector<Side>& sides) {
  fmt::print(
      "\nMisses within five notes by the stage that lost them, not recalled / ranked below "
      "five / dropped after ranking:\n\n| language | kind |");
  std::string rule = "|---|---|";
  for (const Side& side : sides) {
    if (side.losses.empty()) continue;
    fmt::print(" {} |", side.name);
    rule += "---:|";
  }
  fmt::print("\n{}\n", rule);
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> asked;
  for (size_t i = 0; i < questions.size(); ++i)
    asked[{questions[i].language, questions[i].kind}].push_back(i);
  for (const auto& [row, indices] : asked) {
    std::string line = fmt::format("| {} | {} |", row.first, row.second);
    for (const Side& side : sides) {
      if (side.losses.empty()) continue;
      std::map<Loss, size_t> by_loss;
      for (size_t i : indices) ++by_loss[side.losses[i]];
      line += fmt::format(" {} / {} / {} |", by_loss[Loss::Recall], by_loss[Loss::Ranking],
                          by_loss[Loss::AfterRanking]);
    }
    fmt::print("{}\n", line);
  }
}

void print_times(const std::vector<Side>& sides) {
  fmt::print(
      "\nTime per question in ms (cold: first asked; warm: asked again), mean / p50 / p95:\n\n"
      "| side | cold | warm | failed |\n|---|---:|---:|---:|\n");
  auto figures = [](const std::vector<double>& ms) {
    return fmt::format("{:.2f} / {:.2f} / {:.2f}", bench::mean(ms), bench::percentile(ms, 0.5),
                       bench::percentile(ms, 0.95));
  };
  for (const Side& side : sides)
    fmt::print("| {} | {} | {} | {} |\n", side.name, figures(side.cold_ms), figures(side.warm_ms),
               side.failures);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    std::fprintf(stderr,
                 "usage: known_item_search CORPUS  (a folder written by "
                 "bench/known_item/make_corpus.py)\n");
    return 2;
  }
  const fs::path corpus = fs::absolute(argv[1]);
  const std::vector<Question> questions = read_questions(corpus / "questions.tsv");
  fs::remove_all(corpus / "data");
  fs::create_directories(corpus / "data");

  const config::Config config = engine_config(corpus);
  ingest(config);
  const fs::path fts5 = build_fts5(corpus);

  std::vector<Side> sides;
  sides.push_back(ask_engine(config, questions, domain::RetrievalMode::Keyword, "keyword"));
  sides.push_back(ask_engine(config, questions, retrieval::RetrievalRequest{}.mode, "default"));
  for (const auto& [side, tokenizer] : kTokenizers)
    sides.push_back(ask_fts5(fts5, questions, side));
  print_recall(questions, sides);
  print_losses(questions, sides);
  print_times(sides);
  return 0;
}
