// The commands that run the engine's long work and report on it: ingest, reindex (with
// their progress events), the health checks, the status record and the auto-ingest state.
#pragma once

#include "app.hpp"
#include "commands/reply_json.hpp"
#include "engine/reindex_report.hpp"

namespace quillmere::desktop::commands {

// The progress callback of a run: each record becomes an `engine:progress` event
// {"phase", "message", "done", "total"}. Callable from any thread.
engine::ProgressCallback emit_progress(AppHandle& app);

// {"reset_chunks", "indexed", "failed", "vector_rows", "bm25_docs", "elapsed_ms", "errors"}.
Json reindex_json(const engine::ReindexReport& report);

Result<Json> ingest(AppHandle& app);
Result<Json> reindex(AppHandle& app);
// The engine's health checks, followed by the files the inbox will not convert.
Result<Json> doctor(AppHandle& app);
// {"enabled", "last", "running"}.
Json auto_ingest_status(AppHandle& app);

}  // namespace quillmere::desktop::commands
