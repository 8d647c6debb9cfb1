/*
 * Describes the knowledge base to an agent in two reports, each as text and as JSON: its scope
 * (folders, formats, tools, run mode) and the state of its index. list_scope gathers the engine's
 * status, the mode flags and the usage budget, and format_scope_report derives the paths and the
 * tool list once for both forms. index_status builds its two forms from a single status snapshot,
 * with a closing hint that depends on the last ingest and the chunk counts. In both methods the
 * engine must open and give a status before anything is formatted.
 */
#include "mcp/engine_tools/status_tools.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>
#include <array>
#include <string_view>

#include "mcp/engine_tools/engine_tools.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

namespace fs = std::filesystem;

// Both forms of the scope report read these two lists, so a change here shows in each; the lists
// only describe the formats and switch no conversion on or off.
constexpr std::array<std::string_view, 3> kIndexedFormats = {"md", "markdown", "txt"};
constexpr std::array<std::string_view, 7> kConvertibleFormats = {"pdf", "docx", "pptx", "xlsx",
                                                                 "csv", "html", "epub"};

constexpr std::string_view kViewsLine =
    "views: all / my_opinion_lib (my opinions; notes need knowledge_stage: opinion) / "
    "material_lib (external material) / timeline_lib (by time)";

// Fixed descriptions for the agent, not settings read from the running system: a change to the
// inbox's behavior has to be repeated here by hand.
Json inbox_rules() {
  return {{"auto_process",
           "desktop watcher (on by default; checks every 1s, processes after 2s stable)"},
          {"binary",
           "converted copies go under notes/<category>/; originals to .inbox-archive/YYYY-MM/"},
          {"failures",
           "originals that cannot be converted move to .inbox-failed/ with <name>.reason.txt and "
           "are not retried; no empty notes are created"},
          {"text", "md/markdown/txt move to write_dir/_from_inbox/ and are ingested directly"}};
}

// The vault and the folders derived from it, as shown to the agent.
struct ScopePaths {
  std::string vault;
  std::string write_dir;
  std::string inbox;
  std::string inbox_archive;
};

// Fills ScopePaths by position. All four fields are strings, so a swapped pair would still
// compile; keep the order of the struct. The paths are only joined here, and nothing checks that
// the folders exist.
ScopePaths scope_paths(const fs::path& vault, const std::string& write_dir) {
  return {vault.string(), (vault / write_dir).string(), (vault / ".inbox").string(),
          (vault / ".inbox-archive").string()};
}

// The knowledge base line comes from the engine's status, while the folder lines come from the
// paths built by scope_paths. The last line has no line feed after it.
std::string scope_text(const engine::EngineStatus& status, const ScopePaths& paths,
                       const ScopeMode& mode, const std::vector<std::string>& tools) {
  std::string text;
  text += fmt::format("knowledge base: {}\n", status.vault_path);
  text += fmt::format("write dir: {}\n", paths.write_dir);
  text += fmt::format(
      "inbox: {} (where the user drops files; converted automatically; agents must not write "
      "here)\n",
      paths.inbox);
  text += fmt::format("archive: {} (originals after conversion; read-only)\n", paths.inbox_archive);
  text += fmt::format("indexed: {}; convertible: {} (via .inbox)\n",
                      fmt::join(kIndexedFormats, "/"), fmt::join(kConvertibleFormats, "/"));
  text += fmt::format("size: {} documents / {} chunks (indexed {}, pending {}, failed {})\n",
                      status.documents, status.chunks, status.indexed, status.pending,
                      status.error_chunks);
  text += fmt::format("index version: {}; embedding: {} ({} dims)\n", status.index_version,
                      status.embedding_model, status.embedding_dim);
  text += fmt::format("LLM: {}\n",
                      status.llm_model.value_or("not configured (ask degrades to retrieval-only)"));
  text += fmt::format("\n{}", kViewsLine);
  text += fmt::format("\nrun mode: {}", mode.summary);
  text += fmt::format("\navailable tools: {}", fmt::join(tools, ", "));
  return text;
}

// Carries the budget, which the text form does not show; it is null when no usage is tracked. The
// top-level "vault" is the engine's own path, and the one under "paths" is the path handed to
// format_scope_report.
Json scope_structure(const engine::EngineStatus& status, const ScopePaths& paths,
                     const ScopeMode& mode, const std::vector<std::string>& tools,
                     const std::optional<BudgetStatus>& budget) {
  return {{"budget", budget ? budget->to_json() : Json(nullptr)},
          {"chunks", status.chunks},
          {"documents", status.documents},
          {"embedding_dim", status.embedding_dim},
          {"embedding_model", status.embedding_model},
          {"errors", status.error_chunks},
          {"formats", {{"convertible", kConvertibleFormats}, {"indexed", kIndexedFormats}}},
          {"inbox", inbox_rules()},
          {"index_version", status.index_version},
          {"indexed", status.indexed},
          {"llm_model", status.llm_model ? Json(*status.llm_model) : Json(nullptr)},
          {"mode",
           {{"maintenance", mode.maintenance},
            {"read_only", mode.read_only},
            {"summary", mode.summary},
            {"write", mode.write}}},
          {"paths",
           {{"inbox", paths.inbox},
            {"inbox_archive", paths.inbox_archive},
            {"vault", paths.vault},
            {"write_dir", paths.write_dir}}},
          {"pending", status.pending},
          {"tools", tools},
          {"vault", status.vault_path}};
}

}  // namespace

// Only names the tools. Each flag is tested on its own and adds its group at the end: with write
// set and the other two flags off, the list holds 5 + 1 + 3 = 9 names.
std::vector<std::string> available_tools(const ScopeMode& mode) {
  std::vector<std::string> tools = {"search_kb", "ask_kb", "read_doc", "list_scope",
                                    "index_status"};
  if (!mode.read_only) tools.emplace_back("ingest_now");
  if (mode.maintenance)
    tools.insert(tools.end(), {"reindex", "archive_doc", "restore_doc", "forget_doc"});
  if (mode.write) tools.insert(tools.end(), {"remember", "append_note", "append_to_doc"});
  return tools;
}

ToolOutput format_scope_report(const engine::EngineStatus& status, const fs::path& vault,
                               const std::string& write_dir, const ScopeMode& mode,
                               const std::optional<BudgetStatus>& budget) {
  const ScopePaths paths = scope_paths(vault, write_dir);
  const std::vector<std::string> tools = available_tools(mode);
  return {scope_text(status, paths, mode, tools),
          scope_structure(status, paths, mode, tools, budget)};
}

}  // namespace quillmere::mcp::engine_tools

namespace quillmere::mcp {

ToolOutcome EngineTools::list_scope() {
  auto engine = this->engine();
  if (!engine) return std::unexpected(engine.error());
  auto status = (*engine)->status();
  if (!status) return fail(status.error());

  // Filled by position, so these values must follow the order in which ScopeMode declares its
  // fields; swapping two of the flags would still compile.
  const engine_tools::ScopeMode mode{read_only(), writes_enabled(), maintenance_enabled(),
                                     settings_.summary_for(config_.sqlite_path)};
  // Stays empty without a usage tracker, which the JSON form shows as a null budget.
  std::optional<BudgetStatus> budget;
  if (usage_) budget = usage_totals(*usage_);
  return engine_tools::format_scope_report(*status, vault_, settings_.write_dir, mode, budget);
}

namespace {

// Limits the text form alone; status_json passes on the run's whole error list.
constexpr size_t kShownRunErrors = 3;

// Gives a suffix for the status line, empty when the run counted no errors. A count of 5 with
// messages a, b, c, d, e gives " (5 error(s): a; b; c; …)", and a count of 2 without messages
// gives " (2 error(s))".
std::string run_errors_text(const storage::sqlite::IngestRunSummary& run) {
  if (run.error_count <= 0) return "";
  // The smaller of the two sizes keeps the end iterator inside the list when fewer than three
  // messages exist.
  std::vector<std::string> shown(run.errors.begin(),
                                 run.errors.begin() + std::min(run.errors.size(), kShownRunErrors));
  std::string text = fmt::format(" ({} error(s)", run.error_count);
  if (!shown.empty()) text += ": " + fmt::format("{}", fmt::join(shown, "; "));
  // The ellipsis goes by the messages held in the list, not by error_count, which may be a
  // different number.
  if (run.errors.size() > shown.size()) text += "; …";
  return text + ")";
}

std::string status_text(const engine::EngineStatus& status) {
  std::string text =
      fmt::format("documents {}; chunks {} (indexed {}, pending {}, failed {})\n", status.documents,
                  status.chunks, status.indexed, status.pending, status.error_chunks);
  text += fmt::format("index version {}; model {} ({} dims)\n", status.index_version,
                      status.embedding_model, status.embedding_dim);
  const auto& run = status.last_ingest;
  if (run) {
    text += fmt::format("last ingest: {} -> {}\n", run->started_at,
                        run->finished_at.value_or("running"));
    text += fmt::format("last ingest status: {}{}\n", run->status, run_errors_text(*run));
  } else {
    text += "last ingest: none (ingest may never have run)\n";
  }
  // A running ingest is tested first, since chunks still pending during a run would otherwise
  // prompt the agent to start another. After that, pending chunks take precedence over failed
  // ones, and only the first matching hint is added.
  if (run && run->status == "running")
    text += "an ingest is running; call index_status again later to see its outcome.";
  else if (status.pending > 0)
    text += "there are unindexed chunks; call ingest_now to update the index.";
  else if (status.error_chunks > 0)
    text += "some chunks failed to index; the next ingest_now tries them again.";
  else
    text += "the index is up to date.";
  return text;
}

// Two keys named "errors" differ in meaning: at the top level it is the number of failed chunks,
// inside last_ingest the list of the run's messages.
Json status_json(const engine::EngineStatus& status) {
  Json last_ingest = nullptr;
  if (const auto& run = status.last_ingest) {
    last_ingest = Json{{"error_count", run->error_count},
                       {"errors", run->errors},
                       {"finished_at", run->finished_at ? Json(*run->finished_at) : Json(nullptr)},
                       {"started_at", run->started_at},
                       {"status", run->status}};
  }
  return Json{{"chunks", status.chunks},
              {"documents", status.documents},
              {"embedding_dim", status.embedding_dim},
              {"embedding_model", status.embedding_model},
              {"errors", status.error_chunks},
              {"index_version", status.index_version},
              {"indexed", status.indexed},
              {"last_ingest", std::move(last_ingest)},
              {"llm_model", status.llm_model ? Json(*status.llm_model) : Json(nullptr)},
              {"pending", status.pending}};
}

}  // namespace

// Both failures end the call early, but by different routes: an error from opening the engine is
// passed on as it is, one from reading the status goes through fail().
ToolOutcome EngineTools::index_status() {
  auto opened = engine();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto status = (*opened)->status();
  if (!status) return fail(status.error());
  return ToolOutput{.text = status_text(*status), .structured = status_json(*status)};
}

}  // namespace quillmere::mcp
