// The desktop's ingest and reindex job bodies; each runs on a job thread of its own.
#pragma once

#include <string_view>

#include "engine/engine.hpp"
#include "ingestion/progress.hpp"
#include "jobs.hpp"

namespace quillmere::desktop {

inline constexpr std::string_view kIngestJobLabel = "ingest";
inline constexpr std::string_view kReindexJobLabel = "reindex";

Outcome<engine::IngestReport> ingest_job(const engine::EnginePtr& engine,
                                         const ingestion::ProgressCallback& progress);
Outcome<engine::ReindexReport> reindex_job(const engine::EnginePtr& engine,
                                           const ingestion::ProgressCallback& progress);

// The jobs above on their own threads, waited for.
Outcome<engine::IngestReport> run_ingest_job(engine::EnginePtr engine,
                                             ingestion::ProgressCallback progress);
Outcome<engine::ReindexReport> run_reindex_job(engine::EnginePtr engine,
                                               ingestion::ProgressCallback progress);

}  // namespace quillmere::desktop
