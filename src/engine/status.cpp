#include "engine/engine.hpp"
#include "engine/parts.hpp"
#include "engine/writer_lock.hpp"
#include "storage/sqlite/ingest_writes.hpp"

namespace quillmere::engine {

Result<std::optional<storage::sqlite::IngestRunSummary>> Engine::settled_last_run(
    const EngineParts& parts) const {
  auto last_run = storage::sqlite::last_ingest_run(parts.pool);
  if (!last_run || !*last_run || (*last_run)->status != "running") return last_run;
  // Every ingest holds the data folder's writer lock from before it records its run until
  // it closes it. With the lock in hand, a run still "running" was cut short: its process
  // was killed. A read-only engine neither creates the lock file nor writes the record.
  auto lock = files::FolderLock::try_acquire(data_folder_lock_file(config_->text_index_path),
                                             /*create=*/!read_only_);
  if (!lock && !lock.error().missing) return last_run;
  if (read_only_) {
    (*last_run)->status = "interrupted";
    return last_run;
  }
  if (auto marked = storage::sqlite::mark_running_runs_interrupted(parts.pool); !marked)
    return fail(marked.error());
  return storage::sqlite::last_ingest_run(parts.pool);
}

Result<EngineStatus> Engine::status() const {
  return with_parts([&](const EngineParts& parts) -> Result<EngineStatus> {
    auto counts = storage::sqlite::stats(parts.pool);
    if (!counts) return fail(counts.error());
    auto last_run = settled_last_run(parts);
    if (!last_run) return fail(last_run.error());
    EngineStatus status;
    status.index_version = std::string(storage::sqlite::kIndexVersion);
    status.embedding_model = std::string(parts.embedder->model_name());
    status.embedding_dim = parts.embedder->dim();
    status.vault_path = display_path(config_->vault_path);
    status.llm_configured = parts.llm != nullptr;
    if (parts.llm) status.llm_model = std::string(parts.llm->model());
    status.documents = counts->documents;
    status.chunks = counts->chunks;
    status.indexed = counts->indexed;
    status.pending = counts->pending;
    status.error_chunks = counts->error;
    status.last_ingest = std::move(*last_run);
    return status;
  });
}

Result<doctor::DoctorReport> Engine::doctor() const {
  return with_parts([&](const EngineParts& parts) {
    return doctor::run_doctor(*config_, parts.pool, parts.vector_store, *parts.bm25);
  });
}

}  // namespace quillmere::engine
