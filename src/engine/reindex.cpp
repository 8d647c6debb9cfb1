// Rebuilding the vector table and the full-text index of an open engine from the database.
#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/parts.hpp"
#include "engine/rebuild_folders.hpp"
#include "engine/writable_index.hpp"
#include "engine/writer_lock.hpp"
#include "log/logger.hpp"
#include "storage/sqlite/codecs.hpp"
#include "storage/sqlite/indexing.hpp"
#include "storage/text_index/index_state.hpp"

namespace quillmere::engine {
namespace {

namespace fs = std::filesystem;
using files::FolderLock;
using ingestion::IngestPhase;
using storage::text_index::Bm25Index;

// The stores a successful rebuild puts into the engine.
struct Rebuilt {
  // Handed to the caller of Engine::reindex, while the two stores below go into the new
  // EngineParts.
  ReindexReport report;
  storage::vectors::VectorStore vectors;
  std::shared_ptr<Bm25Index> bm25;
};

// The locks taken before anything is deleted: the data folder's, so that no other engine
// starts writing, and the index folder's own, so that no writer is still inside it.
struct RebuildLocks {
  FolderLock data;
  FolderLock index_folder;
};

// Takes the data folder's lock first and the index folder's second. If the second is unavailable,
// the first is let go on return and nothing has been changed.
Result<RebuildLocks> take_rebuild_locks(const config::Config& config) {
  auto data =
      acquire_writer_lock(data_folder_lock_file(config.text_index_path), config.writer_lock_retry);
  if (!data) return fail(writer_unavailable("reindex", data.error().busy, data.error().reason));
  auto index_folder = acquire_writer_lock(
      config.text_index_path / storage::text_index::kLockFileName, config.writer_lock_retry);
  if (!index_folder) {
    return fail(
        writer_unavailable("reindex", index_folder.error().busy, index_folder.error().reason));
  }
  return RebuildLocks{std::move(*data), std::move(*index_folder)};
}

// Gives the same number as done and as total, so a note reads as a finished step rather than a
// partial one.
void progress_note(const ProgressCallback& progress, std::string message, std::uint64_t count = 0) {
  ingestion::report_progress(progress,
                             IngestProgress{IngestPhase::Scan, std::move(message), count, count});
}

Result<void> delete_folder(const fs::path& folder, const ProgressCallback& progress) {
  std::error_code ec;
  // A folder that is not there needs no deletion, so a first build passes through here without a
  // note.
  if (!fs::exists(folder, ec) || ec) return {};
  fs::remove_all(folder, ec);
  if (ec) {
    return fail(Error::index(
        fmt::format("could not delete {}: {} (is another process using the same data folder?)",
                    display_path(folder), ec.message())));
  }
  progress_note(progress, fmt::format("deleted {}", display_path(folder)));
  return {};
}

// Resets, deletes, reopens and indexes; the locks are consumed on the way.
Result<Rebuilt> rebuild(const config::Config& config, const EngineParts& kept, RebuildLocks locks,
                        const ProgressCallback& progress) {
  progress_note(progress, "Resetting index state…");
  // The chunks go back to pending before any folder is deleted. If a later step fails, the
  // database then still lists them as work to do instead of claiming vectors and index entries
  // that are gone.
  auto reset = storage::sqlite::reset_active_chunks(kept.pool, storage::sqlite::now_rfc3339());
  if (!reset) return fail(reset.error());
  progress_note(progress, fmt::format("reset {} chunks to pending", *reset), *reset);
  if (auto archived = storage::sqlite::unmark_archived_chunks(kept.pool); !archived)
    return fail(archived.error());

  if (auto deleted = delete_folder(config.vector_table_path, progress); !deleted) {
    return fail(deleted.error());
  }
  if (auto deleted = delete_folder(config.text_index_path, progress); !deleted) {
    return fail(deleted.error());
  }
  {
    // Let go before the index is opened again below, since the new writer works in the same folder
    // path.
    FolderLock released = std::move(locks.index_folder);  // its file is gone with the folder
  }
  // The new table takes its dimension from the embedder that is about to fill it, so the two agree
  // even if the old table had another width.
  auto vectors =
      storage::vectors::VectorStore::open(config.vector_table_path, kept.embedder->dim());
  if (!vectors) return fail(vectors.error());
  // The data folder's lock moves into the writer, so there is no gap between deleting and indexing
  // in which another engine could start writing.
  auto writable = WritableIndex::open_locked(config, std::move(locks.data), "reindex");
  if (!writable) return fail(writable.error());
  auto indexed = ingestion::indexer::index_pending(config, kept.pool, *kept.embedder, *vectors,
                                                   writable->index(), kIndexOptions, progress);
  if (!indexed) return fail(indexed.error());
  (void)writable->index().commit();
  {
    // Ends the writer before the search instance is opened on the same folder. The index is closed
    // explicitly only when this is its last handle, because closing moves it out from under other
    // holders; leaving the block drops the rest.
    WritableIndex done = std::move(*writable);
    if (done.shared().use_count() == 1) (void)std::move(done.index()).close();
  }
  // The engine keeps an instance without a writer, as EngineParts requires, so later ingests can
  // open their own.
  auto searchable = Bm25Index::open_or_create(config.text_index_path, /*writable=*/false);
  if (!searchable) return fail(searchable.error());

  ingestion::report_progress(
      progress,
      IngestProgress{
          IngestPhase::Done,
          fmt::format("reindex complete: {} chunks, {} vector rows, {} BM25 docs, {:.1f}s",
                      indexed->indexed, indexed->vector_rows, indexed->bm25_docs,
                      static_cast<double>(indexed->elapsed_ms.count()) / 1000.0),
          indexed->indexed, indexed->indexed});
  // The values are matched to the fields of ReindexReport by position. Neighbours such as failed
  // and embedded have the same type, so a swapped pair would compile and be misreported.
  ReindexReport report{*reset,
                       indexed->indexed,
                       indexed->failed,
                       indexed->embedded,
                       indexed->vector_rows,
                       indexed->bm25_docs,
                       indexed->elapsed_ms,
                       std::move(indexed->errors),
                       std::move(indexed->vector_index)};
  return Rebuilt{std::move(report), std::move(*vectors),
                 std::make_shared<Bm25Index>(std::move(*searchable))};
}

}  // namespace

// Checks everything that can refuse the request first, then takes the parts out of the engine,
// rebuilds, and puts either the new stores or freshly reopened ones back. The caller gets the
// rebuild's own error even when the reopening succeeds.
Result<ReindexReport> Engine::reindex(const ProgressCallback& progress) {
  if (read_only_) return fail(Error::invalid(std::string(kReadOnlyReindexMessage)));
  if (ingest_running_.load())
    return fail(Error::invalid(std::string(kReindexDuringIngestMessage)).as_busy());
  // Must come before the locks and the deletion, as it is the only check here on what the
  // configured paths point to.
  if (auto safe = check_rebuild_folders(*config_); !safe) return fail(safe.error());

  // Waits for operations inside with_parts to finish and is held until the function returns, so
  // others wait for the outcome instead of seeing half-built stores.
  std::unique_lock guard(parts_lock_);
  if (!parts_) return fail(rebuilding_error());
  // Refused before anything changes while another process writes this data folder.
  auto locks = take_rebuild_locks(*config_);
  if (!locks) return fail(locks.error());

  // From here on parts_ is null until one of the two assignments below. If neither is reached,
  // later operations get the rebuilding error.
  EngineParts kept = std::move(*parts_);
  parts_.reset();
  // Destroying a jthread joins it, so this waits until the loading threads have ended and released
  // their handles.
  kept.loading.clear();  // the tables are rebuilt: their first reading must be over
  {
    // Both old stores are moved into locals so that they are gone at the end of this block, before
    // rebuild deletes the folders beneath them.
    auto vectors = std::move(kept.vector_store);
    auto index = std::move(kept.bm25);
    // Closed explicitly only when no one else shares the index; otherwise just this handle is
    // dropped.
    if (index.use_count() == 1) (void)std::move(*index).close();
  }

  auto rebuilt = rebuild(*config_, kept, std::move(*locks), progress);
  if (rebuilt) {
    // The database pool, the embedder and the language-model clients are carried over; only the
    // two stores are new. The order follows the fields of EngineParts, where llm and fast_llm
    // share a type and could be swapped unnoticed. The loading list starts empty.
    parts_ = std::make_unique<EngineParts>(EngineParts{std::move(kept.pool),
                                                       std::move(kept.embedder),
                                                       std::move(rebuilt->vectors),
                                                       std::move(rebuilt->bm25),
                                                       std::move(kept.llm),
                                                       std::move(kept.fast_llm),
                                                       {}});
    return std::move(rebuilt->report);
  }

  { EngineParts dropped = std::move(kept); }
  // The kept parts were dropped just above, so the engine is opened from the configuration as at a
  // start and does not mix old handles with whatever the failed rebuild left on disk.
  auto reopened = open_parts(*config_);
  if (reopened) {
    parts_ = std::make_unique<EngineParts>(std::move(*reopened));
  } else {
    // Only logged, because the caller is already getting the rebuild's error, which is the cause.
    log::module_logger("quillmere::engine")
        ->error("reindex failed and the engine could not be restored: {}",
                reopened.error().to_string());
  }
  return fail(rebuilt.error());
}

}  // namespace quillmere::engine
