/*
 * Runs the health checks of a knowledge base and turns their findings into a report and its JSON
 * form. `run_doctor` calls the checks in a fixed order, and they append lines to one shared vector
 * through `push_check`. Two results steer later steps: whether the vault is a directory decides if
 * chunk spans are compared, and the index counts supply the indexed total that both search stores
 * are measured against. The failure and info totals are taken from the finished lines at the end.
 */
#include "doctor/doctor.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "doctor/chunk_spans.hpp"
#include "providers/embedding/model_cache.hpp"
#include "storage/sqlite/documents.hpp"
#include "storage/sqlite/health_reads.hpp"

namespace quillmere::doctor {
namespace {

namespace fs = std::filesystem;
using storage::sqlite::DbPool;

// The model named in the cache hint, whatever model is configured.
constexpr std::string_view kDefaultModel = "bge-small-zh-v1.5";
// The label and detail in `check_schema` spell out the number and names of these tables, so a
// change here must be made there too.
constexpr std::array<const char*, 5> kTables = {"documents", "chunks", "ingest_runs", "sessions",
                                                "messages"};
// Limits the paths listed by `check_coverage`; the total it reports stays exact.
constexpr std::size_t kMaxEmptyPaths = 5;

// Returns whether the vault is a directory (the span check needs it).
bool check_vault(std::vector<DoctorCheck>& checks, const fs::path& vault) {
  std::error_code ec;
  // The error_code overload keeps a filesystem error from throwing; a path that cannot be examined
  // counts as not being a directory.
  const bool is_dir = fs::is_directory(vault, ec) && !ec;
  push_check(
      checks, "Obsidian vault is readable", is_dir ? CheckStatus::Ok : CheckStatus::Fail,
      display_path(vault),
      is_dir ? std::nullopt : std::optional<std::string>("re-select the vault root in Settings"));
  return is_dir;
}

void check_database(std::vector<DoctorCheck>& checks, const DbPool& pool,
                    const fs::path& sqlite_path) {
  // A failed ping becomes a Fail line with the database's own message, and the run goes on to the
  // next check.
  auto one = storage::sqlite::ping(pool);
  push_check(checks, "SQLite is queryable", one ? CheckStatus::Ok : CheckStatus::Fail,
             display_path(sqlite_path),
             one ? std::nullopt
                 : std::optional<std::string>(
                       fmt::format("database unavailable: {}", one.error().message())));
}

void check_schema(std::vector<DoctorCheck>& checks, const DbPool& pool) {
  std::vector<std::string> missing;
  for (const char* table : kTables) {
    auto present = storage::sqlite::has_table(pool, table);
    // A lookup that fails is listed as missing as well, so the Ok line needs a confirmed yes for
    // each table.
    if (!present || !*present) missing.emplace_back(table);
  }
  if (missing.empty()) {
    push_check(checks, "schema complete (5 tables)", CheckStatus::Ok,
               "documents / chunks / ingest_runs / sessions / messages");
  } else {
    push_check(checks, "schema complete (5 tables)", CheckStatus::Fail,
               fmt::format("missing tables: {}", fmt::join(missing, ", ")),
               "run a migration (the app does this on startup)");
  }
}

void check_model_cache(std::vector<DoctorCheck>& checks, const config::Config& config) {
  const bool present =
      providers::embedding::model_cache_present(config.model_cache_dir, config.embedding_model);
  push_check(checks, "embedding model is cached", present ? CheckStatus::Ok : CheckStatus::Fail,
             display_path(config.model_cache_dir),
             present ? std::nullopt
                     : std::optional<std::string>(
                           "the cache directory must contain " +
                           providers::embedding::hub_cache_entry_name(kDefaultModel)));
}

// Failed chunks take precedence over waiting ones. With pending=12 and error=0 there is an Ok line
// followed by an Info line about the 12; with pending=12 and error=1 there is a single Fail line,
// whose detail still shows both numbers.
void check_index_state(std::vector<DoctorCheck>& checks,
                       const storage::sqlite::IndexCounts& counts) {
  const bool errors = counts.error > 0;
  push_check(
      checks, "chunk index state", errors ? CheckStatus::Fail : CheckStatus::Ok,
      fmt::format("documents={} chunks={} indexed={} pending={} error={}", counts.documents,
                  counts.chunks, counts.indexed, counts.pending, counts.error),
      errors ? std::optional<std::string>("check the errors first, then reindex") : std::nullopt);
  if (counts.pending > 0 && !errors) {
    push_check(checks, "pending chunks", CheckStatus::Info,
               fmt::format("{} chunk(s) not indexed yet", counts.pending),
               "click Update library once");
  }
}

void check_coverage(std::vector<DoctorCheck>& checks, const DbPool& pool) {
  auto rows = storage::sqlite::documents_without_chunks(pool);
  if (!rows || rows->empty()) {
    push_check(checks, "document/chunk coverage", CheckStatus::Ok,
               "every active document produced at least one chunk");
    return;
  }
  // With 8 such documents the first 5 are listed, followed by the ellipsis; with exactly 5 all are
  // listed without it. Capping at the row count keeps the end iterator within the vector.
  const std::size_t shown = std::min(rows->size(), kMaxEmptyPaths);
  push_check(checks, "document/chunk coverage", CheckStatus::Info,
             fmt::format("{} document(s) produced no chunks: {}{}", rows->size(),
                         fmt::join(rows->begin(), rows->begin() + static_cast<long>(shown), ", "),
                         rows->size() > kMaxEmptyPaths ? " …" : ""),
             "these notes are empty (or title-only after cleaning). Asking about them returns no "
             "evidence with no visible cause; add the body text and click Update library again.");
}

// Compares a store's entry count with the indexed chunks; `noun` is "vectors" or
// "documents".
void check_store_count(std::vector<DoctorCheck>& checks, const char* label, const char* noun,
                       std::uint64_t count, std::int64_t indexed_count) {
  // A negative count is raised to 0 first, because the cast would otherwise turn -1 into a huge
  // number and report nearly everything as missing.
  const auto indexed = static_cast<std::uint64_t>(std::max<std::int64_t>(indexed_count, 0));
  // Too few entries is a failure, since chunks marked indexed have no entry to be found by; too
  // many is just Info. Against 100 indexed chunks, 90 vectors give Fail and 120 give Info with 20
  // historical. Only totals are compared, so equal numbers do not show that the entries are the
  // same ones.
  if (count < indexed) {
    push_check(checks, label, CheckStatus::Fail,
               fmt::format("only {} {} but {} chunks are marked indexed", count, noun, indexed),
               fmt::format("reindex to fix the missing {}", noun));
  } else if (count > indexed) {
    // Wrapping `noun` in a string_view compares the characters; two `const char*` would be
    // compared by address.
    const bool vectors = std::string_view(noun) == "vectors";
    push_check(checks, label, CheckStatus::Info,
               vectors ? fmt::format("{} vectors ({} are historical; reindex reclaims them)", count,
                                     count - indexed)
                       : fmt::format("{} documents ({} are historical)", count, count - indexed),
               fmt::format("reindex reclaims historical {}", noun));
  } else {
    push_check(checks, label, CheckStatus::Ok, fmt::format("{} {}, matching indexed", count, noun));
  }
}

// Shared by the read-failure line and the count line, so the check keeps one label whichever way
// it ends.
constexpr const char* kVectorLabel = "vector table (SQLite vector store)";
constexpr const char* kTextIndexLabel = "BM25 full-text index (SQLite FTS5)";

void check_vectors(std::vector<DoctorCheck>& checks, const storage::vectors::VectorStore& vectors,
                   std::int64_t indexed) {
  auto rows = vectors.count_rows();
  // Without a row count there is nothing to compare, so this line replaces the comparison.
  if (!rows) {
    push_check(checks, kVectorLabel, CheckStatus::Fail,
               fmt::format("read failed: {}", rows.error().to_string()),
               "check that no other process is using the same data folder");
    return;
  }
  check_store_count(checks, kVectorLabel, "vectors", *rows, indexed);
}

void check_llm(std::vector<DoctorCheck>& checks, const config::Config& config) {
  // A credential error is reported before the settings are looked at, so it shows even when the
  // base URL or model is unset.
  if (config.llm_api_key_error) {
    push_check(
        checks, "LLM credential", CheckStatus::Fail, *config.llm_api_key_error,
        "re-save the key in Settings -> Model, or delete quillmere:llm_api_key in the keyring "
        "(Secret Service; Seahorse shows it) and enter it again");
    return;
  }
  if (!config.llm_base_url || !config.llm_model) {
    push_check(checks, "LLM", CheckStatus::Info,
               "not configured -> asking degrades to retrieval-only with sources");
    return;
  }
  // Info rather than Ok: this repeats the settings and makes no request to the model.
  push_check(
      checks, "LLM", CheckStatus::Info,
      fmt::format("{} / {} ({})", *config.llm_base_url, *config.llm_model, config.llm_api_style));
}

}  // namespace

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new status. A value outside the enumeration reads as "fail", the cautious choice.
const char* to_string(CheckStatus status) {
  switch (status) {
    case CheckStatus::Ok:
      return "ok";
    case CheckStatus::Info:
      return "info";
    case CheckStatus::Fail:
      return "fail";
  }
  return "fail";
}

// Appends the line without touching the report's totals, which `run_doctor` counts afterwards.
void push_check(std::vector<DoctorCheck>& checks, const char* label, CheckStatus status,
                std::string detail, std::optional<std::string> hint) {
  checks.push_back(DoctorCheck{label, status, std::move(detail), std::move(hint)});
}

Result<DoctorReport> run_doctor(const config::Config& config, const DbPool& pool,
                                const storage::vectors::VectorStore& vectors,
                                const storage::text_index::Bm25Index& bm25) {
  DoctorReport report;
  auto& checks = report.checks;
  const bool vault_is_dir = check_vault(checks, config.vault_path);
  check_database(checks, pool, config.sqlite_path);
  check_schema(checks, pool);
  check_model_cache(checks, config);
  auto counts = storage::sqlite::stats(pool);
  // The index state and both store comparisons need these counts, so a failure here ends the run
  // and drops the lines gathered so far.
  if (!counts) return fail(counts.error());
  check_index_state(checks, *counts);
  check_coverage(checks, pool);
  // With no vault directory, notes with relative paths could not be found, and the span line would
  // repeat the vault failure as missing files.
  if (vault_is_dir) check_chunk_spans(checks, pool, config.vault_path);
  check_vectors(checks, vectors, counts->indexed);
  check_store_count(checks, kTextIndexLabel, "documents", bm25.num_docs(), counts->indexed);
  check_llm(checks, config);

  // Counted after the last check, because one check may add no line, one line or two. Ok lines
  // enter neither total.
  for (const DoctorCheck& check : checks) {
    if (check.status == CheckStatus::Fail) ++report.failures;
    if (check.status == CheckStatus::Info) ++report.infos;
  }
  report.index_version = std::string(storage::sqlite::kIndexVersion);
  return report;
}

// ordered_json keeps the keys in the order they are assigned here, so reordering these statements
// changes the output.
nlohmann::ordered_json to_json(const DoctorReport& report) {
  auto checks = nlohmann::ordered_json::array();
  for (const DoctorCheck& check : report.checks) {
    nlohmann::ordered_json line;
    line["label"] = check.label;
    line["status"] = to_string(check.status);
    line["detail"] = check.detail;
    // A default-constructed JSON value is null, so the "hint" key is present even when a line has
    // no hint.
    line["hint"] = check.hint ? nlohmann::ordered_json(*check.hint) : nlohmann::ordered_json();
    checks.push_back(std::move(line));
  }
  nlohmann::ordered_json out;
  out["index_version"] = report.index_version;
  out["checks"] = std::move(checks);
  out["failures"] = report.failures;
  out["infos"] = report.infos;
  return out;
}

}  // namespace quillmere::doctor
