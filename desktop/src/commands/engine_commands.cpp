/*
 * Connects the page's long-running commands to the engine: ingest, reindex and doctor each take
 * the engine from the app state, return its error if it cannot be had, run their work and turn the
 * resulting report into JSON. The first two also hand the job a callback that sends progress to
 * the page while it runs. doctor adds the inbox's refusals to the engine's report before writing
 * it out. auto_ingest_status reads the app state alone and needs no engine.
 */
#include "commands/engine_commands.hpp"

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "engine/engine.hpp"
#include "inbox/inbox.hpp"
#include "ingest_jobs.hpp"

namespace quillmere::desktop::commands {

engine::ProgressCallback emit_progress(AppHandle& app) {
  // The callback holds a reference to app, so app must outlive any run that still has the
  // callback. The record is taken by value, which is why its message can be moved out.
  return [&app](engine::IngestProgress progress) {
    Json payload;
    payload["phase"] = engine::to_string(progress.phase);
    payload["message"] = std::move(progress.message);
    payload["done"] = progress.done;
    payload["total"] = progress.total;
    app.emit("engine:progress", std::move(payload));
  };
}

Json reindex_json(const engine::ReindexReport& report) {
  Json out;
  out["reset_chunks"] = report.reset_chunks;
  out["indexed"] = report.indexed;
  out["failed"] = report.failed;
  out["vector_rows"] = report.vector_rows;
  out["bm25_docs"] = report.bm25_docs;
  out["elapsed_ms"] = calendar::saturated_count(report.elapsed_ms);
  out["errors"] = report.errors;
  return out;
}

Result<Json> ingest(AppHandle& app) {
  auto engine = app.state().engine();
  if (!engine) return fail(engine.error());
  // The job goes through the app state's shared ingest object, whereas reindex calls its job
  // directly.
  auto run = app.state().shared_ingest()->run(
      *engine, emit_progress(app),
      [](const engine::EnginePtr& engine, const engine::ProgressCallback& progress) {
        return run_ingest_job(engine, progress);
      });
  if (!run.report) return fail(run.report.error());
  return Json(engine::to_json(*run.report));
}

Result<Json> reindex(AppHandle& app) {
  auto engine = app.state().engine();
  if (!engine) return fail(engine.error());
  auto report = run_reindex_job(*engine, emit_progress(app));
  if (!report) return fail(report.error());
  return reindex_json(*report);
}

namespace {

constexpr size_t kListedRefusals = 20;

// The inbox's refusals as lines of the health checks, so the page shows which files will not
// be converted and why.
void add_inbox_refusals(doctor::DoctorReport& report, const std::filesystem::path& vault) {
  // total may be larger than the number of files returned. With 25 refusals and 20 listed, the
  // summary line says 25 and ends with "; the first 20 are listed", and infos grows by 21: one for
  // the summary and one for each listed file.
  inbox::Refusals refusals = inbox::list_refusals(vault, kListedRefusals);
  if (refusals.total == 0) return;
  std::string detail = fmt::format(
      "{} file(s); refused documents are kept in {} with a <name>.reason.txt beside each",
      refusals.total, display_path(vault / inbox::kRefusedFolder));
  if (refusals.total > refusals.files.size()) {
    detail += fmt::format("; the first {} are listed", refusals.files.size());
  }
  doctor::push_check(report.checks, "inbox: files that will not be converted",
                     doctor::CheckStatus::Info, std::move(detail),
                     "mend a file (or save it in another format) and drop it into .inbox again");
  for (auto& refusal : refusals.files) {
    report.checks.push_back({std::move(refusal.file), doctor::CheckStatus::Info,
                             std::move(refusal.reason), std::nullopt});
  }
  report.infos += 1 + refusals.files.size();
}

}  // namespace

Result<Json> doctor(AppHandle& app) {
  auto engine = app.state().engine();
  if (!engine) return fail(engine.error());
  auto report = (*engine)->doctor();
  if (!report) return fail(report.error());
  add_inbox_refusals(*report, (*engine)->config().vault_path);
  return Json(doctor::to_json(*report));
}

Json auto_ingest_status(AppHandle& app) {
  const bool enabled = app.state().settings().auto_ingest;
  auto last = app.state().last_auto_ingest();
  const bool running = app.state().auto_ingest_running();
  Json out;  // key order: the byte order of a map
  out["enabled"] = enabled;
  // With no earlier run the key is still written, as null.
  out["last"] = last ? Json(*last) : Json(nullptr);
  out["running"] = running;
  return out;
}

}  // namespace quillmere::desktop::commands
