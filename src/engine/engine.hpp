// The engine: the one handle through which the desktop, the vault watcher and the agent
// tools reach a knowledge base. It owns the validated configuration and, behind one
// arrival-order read-write lock, the open stores and providers.
//
// Every operation that needs the stores holds the lock for reading for its whole run;
// a reindex and `release_writer` hold it exclusively. Once the components are gone (after
// `release_writer`, or a reindex that could not restore them) every such operation fails
// with the Invalid error kRebuildingMessage; the holder replaces the engine.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "async/fifo_shared_mutex.hpp"
#include "config/config.hpp"
#include "doctor/doctor.hpp"
#include "engine/ask.hpp"
#include "engine/lifecycle.hpp"
#include "engine/messages.hpp"
#include "engine/reindex_report.hpp"
#include "engine/search.hpp"
#include "engine/status.hpp"
#include "error.hpp"
#include "providers/provider.hpp"
#include "retrieval/outcome.hpp"
#include "retrieval/request.hpp"
#include "storage/sqlite/file_check.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::engine {

struct EngineParts;

class Engine {
 public:
  // Validates the configuration (nothing is touched when it is invalid), then opens a
  // writable engine. A full-text index written with an earlier version's word rules is
  // rebuilt from the database first, reporting to `progress`; while another process holds
  // the writer it is left for the next ingest, with a warning.
  static Result<std::shared_ptr<Engine>> connect(config::Config config,
                                                 const ProgressCallback& progress = {});
  // Validates, then opens an engine that never writes the database or the indexes; the
  // database must already exist with its index tables.
  static Result<std::shared_ptr<Engine>> open_read_only(config::Config config);
  // Built by connect and open_read_only from the opened components.
  Engine(EngineParts parts, config::Config config, bool read_only);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const config::Config& config() const { return *config_; }
  std::shared_ptr<const config::Config> shared_config() const { return config_; }
  bool read_only() const { return read_only_; }
  bool ingest_running() const { return ingest_running_.load(); }

  // A copy of the pool; it stays usable when a reindex later replaces the components.
  Result<storage::sqlite::DbPool> pool() const;

  Result<EngineStatus> status() const;
  Result<doctor::DoctorReport> doctor() const;
  // Archives, forgets or restores the document stored under exactly `path`.
  Result<LifecycleChange> set_lifecycle(std::string_view path, LifecycleAction action);

  // Scans the vault and indexes the pending chunks. Refused on a read-only engine and while
  // another ingest of this engine runs; one writer per data folder across processes.
  Result<IngestReport> ingest(const ProgressCallback& progress);
  // Rebuilds the vector table and the full-text index from the database; the other
  // operations of this engine wait meanwhile. A failed rebuild reopens the components.
  Result<ReindexReport> reindex(const ProgressCallback& progress);

  // Embeds the query and runs hybrid retrieval; the outcome comes back unchanged. The
  // request has passed check_search.
  Result<retrieval::RetrievalOutcome> search(const SearchRequest& request) const;
  // A question without a sink; agent questions name no session. The request has passed
  // check_ask.
  Result<AskResponse> ask(const AskRequest& request) const;
  // Streams the visible answer text into `sink` (closed before the call returns) and
  // stores the exchange when the request names a session.
  Result<AskResponse> ask_streaming(const AskRequest& request, providers::TextSink sink) const;

  // Takes the components out for good and drops them, closing the full-text index when
  // this was its last holder; waits for running operations. Never fails.
  void release_writer();

 private:
  // Runs `body(parts)` under the read lock, or fails with the rebuilding error. Defined in
  // engine/parts.hpp.
  template <class Body>
  auto with_parts(Body&& body) const -> decltype(body(std::declval<const EngineParts&>()));

  Result<IngestReport> ingest_with(const EngineParts& parts, const ProgressCallback& progress);
  // The newest ingest run, a "running" one that no writer holds any more shown (and, unless
  // read-only, recorded) as "interrupted".
  Result<std::optional<storage::sqlite::IngestRunSummary>> settled_last_run(
      const EngineParts& parts) const;
  // Indexes the pending chunks of a restored document when no ingest is running.
  void index_restored_chunks(const EngineParts& parts, std::string_view doc_id);

  mutable async::FifoSharedMutex parts_lock_;
  std::unique_ptr<EngineParts> parts_;  // null while rebuilding or once released
  std::shared_ptr<const config::Config> config_;
  std::atomic<bool> ingest_running_{false};
  const bool read_only_;
};

using EnginePtr = std::shared_ptr<Engine>;

// What is wrong with a database file, for a start-up line that must say what is true before
// any engine opens it; opening an engine on such a file fails with the same text.
using storage::sqlite::damaged_database_file;

}  // namespace quillmere::engine
