/*
 * Runs the tools that change the index and words their replies. Each one checks the server's
 * settings first, then obtains the shared engine, which may open it or wait for another opening,
 * and only then calls the engine. An ingest asked for by the agent and one that follows a write
 * both go through run_ingest, so they share one report format. Reindex and the lifecycle changes
 * also return structured fields beside the text. Durations are measured around the engine's work
 * alone, after the engine is open.
 */
#include "mcp/engine_tools/index_tools.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mcp/engine_tools/engine_tools.hpp"

namespace quillmere::mcp::engine_tools {

// Ends without a line break because reindex continues its sentence with this text, while the
// ingest report adds the break itself.
std::string format_index_summary(const IndexSummary& summary) {
  return fmt::format(
      "index: chunks written {}, embedded {}, vector rows {}, BM25 docs {}, vector index {}",
      summary.indexed, summary.embedded, summary.vector_rows, summary.bm25_docs,
      summary.vector_index.value_or("\u2014"));
}

namespace {

// Writes one line for the whole list: the errors "a" and "b" under the label "index errors" become
// "index errors: 2: a; b". An empty list adds nothing, so a run without errors has no such line.
void append_error_line(std::string& out, const char* label,
                       const std::vector<std::string>& errors) {
  if (errors.empty()) return;
  out += fmt::format("{}: {}: {}\n", label, errors.size(), fmt::join(errors, "; "));
}

}  // namespace

// The first line, the index summary and the tip are always present; the lines between them appear
// only for nonzero counts or nonempty lists. Errors listed in the report are therefore shown
// inside a text that still says "ingest complete"; a failed ingest call never gets here, as
// run_ingest returns its error first.
std::string format_ingest_report(const engine::IngestReport& report,
                                 calendar::Milliseconds elapsed_ms) {
  const auto& pipeline = report.pipeline;
  const auto& index = report.index;
  std::string out = fmt::format(
      "ingest complete ({} ms): scanned {}, created {}, replaced {}, skipped {}, archived {}\n",
      elapsed_ms.count(), pipeline.scanned, pipeline.created, pipeline.replaced, pipeline.skipped,
      pipeline.archived);
  out += format_index_summary({.indexed = index.indexed,
                               .embedded = index.embedded,
                               .vector_rows = index.vector_rows,
                               .bm25_docs = index.bm25_docs,
                               .vector_index = index.vector_index});
  out += '\n';
  if (pipeline.fm_warnings != 0)
    out += fmt::format("front-matter warnings: {} (non-blocking)\n", pipeline.fm_warnings);
  if (report.retried != 0)
    out += fmt::format("retried {} chunk(s) that had failed to index before\n", report.retried);
  append_error_line(out, "skipped links", pipeline.skipped_links);
  append_error_line(out, "ingest errors", pipeline.errors);
  append_error_line(out, "index errors", index.errors);
  out += "tip: use search_kb to confirm the new content is searchable.";
  return out;
}

}  // namespace quillmere::mcp::engine_tools

namespace quillmere::mcp {

// Asks only for a server that is not read-only, whereas reindex and set_lifecycle also need
// allow_maintenance. The check comes before engine(), so a refusal opens nothing.
ToolOutcome EngineTools::ingest_now() {
  if (settings_.read_only)
    return fail_shown(std::string(
        "this server is in read-only mode and cannot ingest. Click Update library in the "
        "desktop app, or turn off read-only mode and restart this server"));
  auto report = run_ingest();
  if (!report) return std::unexpected(std::move(report.error()));
  return ToolOutput{.text = std::move(*report), .structured = std::nullopt};
}

// Has no read-only check of its own, so callers must have ruled that mode out: ingest_now tests it
// directly, and writes_enabled() is false on a read-only server.
Result<std::string> EngineTools::run_ingest() {
  auto opened = engine();
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Started after engine() returns, so the time spent opening or waiting for the engine is not
  // reported as ingest time.
  const auto start = std::chrono::steady_clock::now();
  auto report = (*opened)->ingest({});
  if (!report) return fail(report.error().prefixed("ingest failed: "));
  return engine_tools::format_ingest_report(*report, calendar::milliseconds_since(start));
}

// Called once the write has succeeded, so it returns plain text and never an error: a failed
// ingest becomes a note, and the agent still learns that its write was done. Only the first 12
// characters of the hash are shown; substr(0, 12) on a shorter string just gives all of it.
std::string EngineTools::ingest_after_write(std::string_view verb, const WriteOutcome& outcome) {
  std::string text = fmt::format("{} {} ({} bytes, sha256 {})", verb, outcome.path, outcome.bytes,
                                 std::string_view(outcome.sha256).substr(0, 12));
  if (!settings_.ingest_after_write)
    return text + "\n(automatic ingest is off in settings; call ingest_now when needed)";
  // Runs within the tool call, so the write's reply waits until the ingest ends.
  auto report = run_ingest();
  if (report) return text + "\n" + *report;
  return text + fmt::format("\nnote: automatic ingest failed ({}); call ingest_now later to retry.",
                            report.error().to_string());
}

// Needs allow_maintenance and a server that is not read-only; a refusal comes before the engine is
// opened or touched.
ToolOutcome EngineTools::reindex() {
  if (!maintenance_enabled())
    return fail_shown(std::string(engine_tools::kMaintenanceDisabledMessage));
  auto opened = engine();
  if (!opened) return std::unexpected(std::move(opened.error()));
  const auto start = std::chrono::steady_clock::now();
  auto report = (*opened)->reindex({});
  if (!report) return fail(report.error().prefixed("reindex failed: "));
  // One reading of the clock, so that the text and the structured result agree.
  const uint64_t elapsed_ms = calendar::saturated_count(calendar::milliseconds_since(start));
  const std::string summary =
      engine_tools::format_index_summary({.indexed = report->indexed,
                                          .embedded = report->embedded,
                                          .vector_rows = report->vector_rows,
                                          .bm25_docs = report->bm25_docs,
                                          .vector_index = report->vector_index});
  // The summary is set into the middle of this text, so the first line reads for example "reindex
  // complete (1500 ms): reset 40 chunks, index: chunks written 40, ..." and the line break before
  // the note comes from here.
  std::string text = fmt::format(
      "reindex complete ({} ms): reset {} chunks, {}\nnote: retrieval was briefly unavailable "
      "during the rebuild; verify again with search_kb.",
      elapsed_ms, report->reset_chunks, summary);
  // The structured result carries the counts and the time; the vector index note appears in the
  // text alone.
  return ToolOutput{.text = std::move(text),
                    .structured = Json{{"bm25_docs", report->bm25_docs},
                                       {"elapsed_ms", elapsed_ms},
                                       {"embedded", report->embedded},
                                       {"indexed", report->indexed},
                                       {"reset_chunks", report->reset_chunks},
                                       {"vector_rows", report->vector_rows}}};
}

namespace {

std::string_view action_text(LifecycleAction action) {
  switch (action) {
    case LifecycleAction::Archive:
      return "archived";
    case LifecycleAction::Restore:
      return "restored";
    // Forget leaves the switch for the return below it, which also gives the function a value on
    // every path.
    case LifecycleAction::Forget:
      break;
  }
  return "marked deleted (soft delete; recoverable)";
}

}  // namespace

// The reply is built from the change the engine returns, not from the argument, so path, title and
// state are those the engine reports. Only the leading verb comes from the requested action.
ToolOutcome EngineTools::set_lifecycle(LifecycleAction action, const std::string& path) {
  if (!maintenance_enabled())
    return fail_shown(std::string(engine_tools::kMaintenanceDisabledMessage));
  auto opened = engine();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto change = (*opened)->set_lifecycle(path, action);
  if (!change) return fail(change.error());
  return ToolOutput{.text = fmt::format("{}: {} ({}); chunks affected: {}; current state: {}",
                                        action_text(action), change->title, change->path,
                                        change->chunks, change->lifecycle),
                    .structured = Json{{"chunks", change->chunks},
                                       {"doc_id", change->doc_id},
                                       {"lifecycle", change->lifecycle},
                                       {"path", change->path},
                                       {"title", change->title}}};
}

}  // namespace quillmere::mcp
