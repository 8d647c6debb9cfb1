#include "engine/engine.hpp"
#include "engine/parts.hpp"

namespace quillmere::engine {

Result<EngineStatus> Engine::status() const {
  return with_parts([&](const EngineParts& parts) -> Result<EngineStatus> {
    auto counts = storage::sqlite::stats(parts.pool);
    if (!counts) return fail(counts.error());
    auto last_run = storage::sqlite::last_ingest_run(parts.pool);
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
