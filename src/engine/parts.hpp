// Inside the engine: its open components, how they are opened, and the read-locked access
// every operation goes through.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "engine/messages.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors/vector_store.hpp"

namespace quillmere::engine {

// The open components of an engine; every field is a shared handle.
struct EngineParts {
  storage::sqlite::DbPool pool;
  providers::EmbeddingProviderPtr embedder;
  storage::vectors::VectorStore vector_store;
  // Opened without a writer: ingests and reindexes open their own writer while they run.
  std::shared_ptr<storage::text_index::Bm25Index> bm25;
  providers::LlmProviderPtr llm;       // null: answers are retrieval-only
  providers::LlmProviderPtr fast_llm;  // null: no fast model
  // The reading of the vector and keyword tables begun by the opening (each thread holds its
  // own handle until it ends); the holder of the parts waits for it.
  std::vector<std::jthread> loading;
};

// The writable components of a validated configuration: the full-text index (for
// searching) first, then the rest through open_components.
Result<EngineParts> open_parts(const config::Config& config);
// Database (migrated, or checked when read-only), embedding model, vector store and the
// optional language-model clients (a misconfigured one is left out with a warning).
Result<EngineParts> open_components(const config::Config& config,
                                    std::shared_ptr<storage::text_index::Bm25Index> bm25,
                                    bool read_only);

// Rebuilds the full-text index when it was written with an earlier version's word rules
// (ingestion::indexer::rewrite_outdated_text_index), then gives `parts` a fresh instance
// for searching. Fails while another process holds the writer.
Result<void> rebuild_outdated_text_index(const config::Config& config, EngineParts& parts,
                                         const ProgressCallback& progress);

// The failure of every operation while the components are gone; the holder replaces the
// engine, so trying again may succeed.
inline Error rebuilding_error() {
  return Error::invalid(std::string(kRebuildingMessage)).as_busy();
}

template <class Body>
auto Engine::with_parts(Body&& body) const -> decltype(body(std::declval<const EngineParts&>())) {
  std::shared_lock guard(parts_lock_);
  if (!parts_) return fail(rebuilding_error());
  return body(*parts_);
}

}  // namespace quillmere::engine
