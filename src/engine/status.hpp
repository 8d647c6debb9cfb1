// What an open knowledge base holds and with which models it works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ingestion/vault_scan.hpp"
#include "storage/sqlite/documents.hpp"
#include "storage/sqlite/rows.hpp"

namespace quillmere::engine {

// The version of the index layout this build writes.
using storage::sqlite::IngestRunSummary;
using storage::sqlite::kIndexVersion;
// The vault's notes as an ingest finds them, without opening an engine.
using ingestion::scan_vault;

struct EngineStatus {
  std::string index_version;  // always kIndexVersion
  std::string embedding_model;
  std::size_t embedding_dim = 0;
  std::string vault_path;  // display text, not resolved
  bool llm_configured = false;
  std::optional<std::string> llm_model;  // the main client's model; none without one
  std::int64_t documents = 0;            // every row, whatever its lifecycle
  std::int64_t chunks = 0;               // active chunks
  std::int64_t indexed = 0;
  std::int64_t pending = 0;
  std::int64_t error_chunks = 0;
  std::optional<IngestRunSummary> last_ingest;
};

}  // namespace quillmere::engine
