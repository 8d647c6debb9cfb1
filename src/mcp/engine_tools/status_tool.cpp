/*
 * Reports the state of the index as text and as JSON. index_status opens the engine, takes one
 * status snapshot and passes it to both builders, so their counts agree; a failure at either step
 * returns an error and no report.
 */
#include <fmt/format.h>

#include "mcp/engine_tools/engine_tools.hpp"

namespace quillmere::mcp {
namespace {

std::string status_text(const engine::EngineStatus& status) {
  std::string text =
      fmt::format("documents {}; chunks {} (indexed {}, pending {}, failed {})\n", status.documents,
                  status.chunks, status.indexed, status.pending, status.error_chunks);
  text += fmt::format("index version {}; model {} ({} dims)\n", status.index_version,
                      status.embedding_model, status.embedding_dim);
  // A run without a finish time is shown as "running"; no run at all gets its own line.
  if (const auto& run = status.last_ingest) {
    text += fmt::format("last ingest: {} -> {}\n", run->started_at,
                        run->finished_at.value_or("running"));
    text += fmt::format("last ingest status: {}\n", run->status);
  } else {
    text += "last ingest: none (ingest may never have run)\n";
  }
  // One closing sentence is chosen, and pending chunks come before failed ones: with 2 pending and
  // 3 failed, only the call to ingest appears, while the first line still shows both counts.
  if (status.pending > 0)
    text += "there are unindexed chunks; call ingest_now to update the index.";
  else if (status.error_chunks > 0)
    text += "some chunks failed; see the desktop Health page for details.";
  else
    text += "the index is up to date.";
  return text;
}

Json status_json(const engine::EngineStatus& status) {
  // Stays null when no ingest is recorded, so the key is present either way.
  Json last_ingest = nullptr;
  if (const auto& run = status.last_ingest) {
    last_ingest = Json{{"finished_at", run->finished_at ? Json(*run->finished_at) : Json(nullptr)},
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

ToolOutcome EngineTools::index_status() {
  auto opened = engine();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto status = (*opened)->status();
  if (!status) return std::unexpected(status.error().to_string());
  return ToolOutput{.text = status_text(*status), .structured = status_json(*status)};
}

}  // namespace quillmere::mcp
