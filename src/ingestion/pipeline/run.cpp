/*
 * Decides for each listed note whether its stored document still holds, and rewrites the document
 * and chunks where it does not. `run` scans the vault before any run is recorded, then hands the
 * listing to a PipelineRun, which opens the record, loads the stored rows into two maps, goes
 * through the notes in order and at last archives what vanished. Counters and error texts gather
 * in one report, which also fills the closing record. A PipelineRun serves one run, since that
 * report is moved out at the end.
 */
#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "domain/hash/hash.hpp"
#include "ingestion/indexer/embedding_text.hpp"
#include "ingestion/pipeline/decision.hpp"
#include "ingestion/pipeline/note_file.hpp"
#include "ingestion/pipeline/note_records.hpp"
#include "ingestion/pipeline/pipeline.hpp"
#include "ingestion/vault_scan.hpp"
#include "storage/sqlite/sqlite.hpp"

namespace quillmere::ingestion::pipeline {
namespace {

namespace sql = storage::sqlite;

struct VaultListing {
  std::vector<VaultFile> files;
  std::vector<SkippedLink> skipped;
};

class PipelineRun {
 public:
  PipelineRun(const sql::DbPool& pool, const config::Config& config, const PipelineOptions& options,
              const ProgressCallback& progress)
      : pool_(pool),
        options_(options),
        progress_(progress),
        settings_(NoteSettings::from_config(config)),
        embedding_limits_(indexer::EmbeddingTextLimits::from_config(config)) {
    report_.dry_run = options.dry_run;
  }

  Result<PipelineReport> run(const VaultListing& listing) {
    if (!options_.dry_run) {
      auto run_id = sql::new_uuid_v4();
      auto recorded = sql::insert_ingest_run(pool_, run_id, kTriggerType, sql::now_rfc3339());
      if (!recorded) return fail(recorded.error());
      // Set only once the row exists, so a set id means that there is a record to close; a dry run
      // leaves it empty.
      run_id_ = std::move(run_id);
    }
    auto done = run_recorded(listing);
    // The outcome of marking the run failed is dropped, so that the caller gets the error that
    // ended the run and not a later one.
    if (!done && run_id_) (void)sql::fail_ingest_run(pool_, *run_id_, done.error().to_string());
    return done;
  }

 private:
  Result<PipelineReport> run_recorded(const VaultListing& listing) {
    const std::vector<VaultFile>& files = listing.files;
    for (const auto& link : listing.skipped)
      report_.skipped_links.push_back(fmt::format("{}: {}", link.rel_path, link.reason));
    if (auto loaded = load_stored_documents(); !loaded) return fail(loaded.error());
    report_.scanned = files.size();
    // Clamped so that the span below stays inside the vector: with 3 files, a limit of 10 gives 3,
    // a limit of 2 gives 2 and a limit of 0 gives none.
    uint64_t n = options_.limit ? std::min<uint64_t>(*options_.limit, files.size()) : files.size();
    std::span<const VaultFile> processed(files.data(), n);

    send(IngestPhase::Scan, fmt::format("scanned {} Markdown file(s)", n), 0, n);
    for (uint64_t i = 0; i < n; ++i) {
      const VaultFile& file = processed[i];
      // The count sent is of the notes finished so far: the first of 3 notes reads "1/3" in the
      // text but reports 0 of 3, and the closing message reports 3 of 3.
      send(IngestPhase::Ingest, fmt::format("parsing {}/{}: {}", i + 1, n, file.rel_path), i, n);
      if (auto handled = ingest_note(file); !handled) return fail(handled.error());
    }
    // Under a limit the notes past it would look as if they had left the vault, and their
    // documents would be archived.
    if (!options_.limit) {
      if (auto archived = archive_vanished(processed); !archived) return fail(archived.error());
    }
    send(IngestPhase::Ingest,
         fmt::format("ingest complete: created {} / replaced {} / skipped {} / archived {}",
                     report_.created, report_.replaced, report_.skipped, report_.archived),
         n, n);

    if (run_id_) {
      if (options_.leave_run_open) {
        report_.run_id = run_id_;
      } else {
        auto finished =
            sql::finish_ingest_run(pool_, *run_id_, run_totals(report_), report_.errors);
        // This error goes back through `run`, which then tries to mark the same run failed.
        if (!finished) return fail(finished.error());
      }
    }
    return std::move(report_);
  }

  void send(IngestPhase phase, std::string message, uint64_t done, uint64_t total) {
    report_progress(progress_, {phase, std::move(message), done, total});
  }

  // Every stored document by path, read once: a vault of many unchanged notes is then
  // decided without a query per note. Paths are unique, so no note's write changes
  // another note's entry during the run.
  Result<void> load_stored_documents() {
    auto documents = sql::list_documents(pool_);
    if (!documents) return fail(documents.error());
    stored_by_path_.reserve(documents->readable.size());
    for (auto& document : documents->readable) {
      // The key is copied before the row is moved into the map, so it does not depend on a
      // moved-from row.
      auto path = document.source_path;
      stored_by_path_.emplace(std::move(path), std::move(document));
    }
    for (auto& document : documents->unreadable) {
      auto path = document.source_path;
      unreadable_by_path_.emplace(std::move(path), std::move(document));
    }
    return {};
  }

  // Null when the path has no readable row. The pointer leads into a map that is not changed after
  // loading, so it stays valid while the note is handled.
  const sql::DocumentRow* stored_document(const std::string& rel_path) const {
    auto it = stored_by_path_.find(rel_path);
    return it == stored_by_path_.end() ? nullptr : &it->second;
  }

  // One note: skipped, written with its chunks, or reported in `errors`. Only a database
  // failure is returned.
  Result<void> ingest_note(const VaultFile& file) {
    if (!file.name_is_utf8) {
      // Its rel_path names no file and may be another note's: it gets no document.
      report_.errors.push_back(fmt::format(
          "{}: skipped: the file name is not valid UTF-8 (shown here with U+FFFD); rename the "
          "file to add it to the knowledge base",
          file.rel_path));
      return {};
    }
    const sql::DocumentRow* stored = stored_document(file.rel_path);
    if (auto unreadable = unreadable_by_path_.find(file.rel_path);
        unreadable != unreadable_by_path_.end()) {
      // Read as if the note were new: its write replaces every column of the row.
      report_.errors.push_back(
          fmt::format("{}: the stored document could not be read ({}); the note is read again "
                      "to replace it",
                      file.rel_path, unreadable->second.reason));
    }
    if (excluded_by_user(stored) || passes_fast_test(stored, file, settings_.embedding_model)) {
      ++report_.skipped;
      return {};
    }

    // A failed read leaves the stored document as it was and the run goes on with the next note.
    auto bytes = read_note_bytes(file.path);
    if (!bytes) {
      report_.errors.push_back(
          fmt::format("{}: read failed: {}", file.rel_path, bytes.error().io_error().message()));
      return {};
    }
    // Taken over the raw bytes, before any decoding, so a note that only failed the fast test can
    // still turn out unchanged by content.
    auto hash = domain::hash::content_hash(*bytes);
    auto decision = decide(stored, hash, settings_.embedding_model);
    if (decision == FileDecision::Unchanged) {
      ++report_.skipped;
      return {};
    }
    // Checked before the bytes are parsed; a note that fails here keeps its stored document and
    // chunks.
    if (auto problem = utf8_problem(*bytes)) {
      report_.errors.push_back(
          fmt::format("{}: not UTF-8 or read failed: {}", file.rel_path, *problem));
      return {};
    }

    // Built in a dry run too, so that its chunk and warning counts come from real chunking.
    auto records = build_note_records(file, *bytes, hash, settings_);
    report_.fm_warnings += records.fm_warnings;
    if (!options_.dry_run) {
      // Same content under a new model or index version: the old chunks are of no use as
      // history. A new note retires stray active chunks too (its document may have been
      // archived or forgotten without them), so that positions never collide.
      bool same_content = decision == FileDecision::Changed && stored->content_hash == hash;
      // With an equal hash and a new model the old chunks are deleted; with a different hash, or
      // for a new note, they are archived. `stored` is dereferenced only after the test for
      // Changed, which relies on `decide` giving that answer only when there is a row.
      auto old_chunks = same_content ? sql::OldChunks::Delete : sql::OldChunks::Archive;
      // Equal content gets here only because the model or index version changed, so none of its
      // old vectors could qualify.
      if (decision == FileDecision::Changed && !same_content) {
        if (auto kept = keep_reusable_vectors(*stored, records); !kept) return kept;
      }
      // Yields the number of old chunks retired, which goes to the deleted or the archived counter
      // by the same choice as above.
      auto retired =
          sql::write_document_with_chunks(pool_, records.document, records.chunks, old_chunks);
      if (!retired) return fail(retired.error());
      (same_content ? report_.chunks_deleted : report_.chunks_archived) += *retired;
    }
    // Reached after a successful write, or in a dry run without one, so a failed write is not
    // counted.
    ++(decision == FileDecision::New ? report_.created : report_.replaced);
    report_.chunks_written += records.chunks.size();
    return {};
  }

  // Before an edited note's chunks are retired: the stored vector of each old chunk, by its
  // embedding text, for every new chunk with the same embedding text. Only vectors of the
  // current model and index layout qualify.
  Result<void> keep_reusable_vectors(const sql::DocumentRow& stored, const NoteRecords& records) {
    auto* reusable = options_.reusable;
    // Tested before the query, so the old chunks are not loaded when no vector could be kept.
    if (reusable == nullptr || reusable->full() ||
        stored.embedding_model != settings_.embedding_model ||
        stored.index_version != sql::kIndexVersion)
      return {};
    auto old_chunks = sql::document_chunks(pool_, stored.doc_id);
    if (!old_chunks) return fail(old_chunks.error());
    std::unordered_map<std::string, providers::Embedding> by_text;
    for (auto& old : *old_chunks) {
      if (old.chunk.index_status != domain::IndexStatus::Indexed || !old.embedding) continue;
      // Keyed by the hash of the embedding text, built from title, heading path and chunk text
      // under the same limits as for the new chunks below; differing limits could keep equal
      // chunks from matching. Old chunks with the same text share one entry, and the last one read
      // wins.
      by_text.insert_or_assign(
          domain::hash::content_hash(indexer::embedding_text(
              indexer::EmbeddingSource{stored.source_title, old.chunk.heading_path,
                                       old.chunk.chunk_text},
              embedding_limits_)),
          std::move(*old.embedding));
    }
    if (by_text.empty()) return {};
    for (const auto& chunk : records.chunks) {
      if (reusable->full()) break;
      auto found = by_text.find(domain::hash::content_hash(
          indexer::embedding_text(indexer::EmbeddingSource{records.document.source_title,
                                                           chunk.heading_path, chunk.chunk_text},
                                  embedding_limits_)));
      // The vector stays in the map, so two new chunks with the same embedding text both receive
      // it.
      if (found != by_text.end()) reusable->add(chunk.chunk_id, found->second);
    }
    return {};
  }

  // Archives the active documents whose note was not among the processed files (read
  // failures count as present, names that are not UTF-8 do not), chunks first. So are the
  // unreadable rows whose lifecycle word is unknown: they may be active for all the run can
  // tell.
  Result<void> archive_vanished(std::span<const VaultFile> processed) {
    // Holds views into the listing's `rel_path` strings, which outlive this set.
    std::unordered_set<std::string_view> present;
    for (const auto& file : processed) {
      if (file.name_is_utf8) present.insert(file.rel_path);
    }
    auto active = sql::list_active_document_paths(pool_);
    if (!active) return fail(active.error());
    for (const auto& [path, row] : unreadable_by_path_) {
      if (present.contains(path)) continue;
      // A missing or unknown word makes both flags false, and the row is added to the list below.
      // "active" is reported but not added, as the query for active documents is relied on to list
      // it. Any other known word is passed over.
      const bool known_lifecycle = row.lifecycle && domain::parse_lifecycle(*row.lifecycle);
      const bool active_row = row.lifecycle && *row.lifecycle == "active";
      if (known_lifecycle && !active_row) continue;
      report_.errors.push_back(fmt::format(
          "{}: the stored document could not be read ({}); its note is no longer in the vault, "
          "so the document is archived",
          path, row.reason));
      if (!active_row) active->push_back({row.doc_id, path});
    }
    for (const auto& document : *active) {
      if (present.contains(document.source_path)) continue;
      if (!options_.dry_run) {
        // Chunks go first because these are two separate calls: if the second fails, the document
        // is still listed as active and the next full run takes it up again.
        auto chunks = sql::archive_document_chunks(pool_, document.doc_id);
        if (!chunks) return fail(chunks.error());
        report_.chunks_archived += *chunks;
        if (auto archived = sql::archive_document(pool_, document.doc_id); !archived)
          return fail(archived.error());
      }
      // Counted in a dry run too, while `chunks_archived` stays at zero there.
      ++report_.archived;
    }
    return {};
  }

  // These three refer to the caller's arguments, so the object must not outlive the call that made
  // it.
  const sql::DbPool& pool_;
  const PipelineOptions& options_;
  const ProgressCallback& progress_;
  NoteSettings settings_;
  indexer::EmbeddingTextLimits embedding_limits_;
  std::unordered_map<std::string, sql::DocumentRow> stored_by_path_;
  std::unordered_map<std::string, sql::UnreadableDocument> unreadable_by_path_;
  std::optional<std::string> run_id_;
  PipelineReport report_;
};

}  // namespace

Result<PipelineReport> run(const storage::sqlite::DbPool& pool, const config::Config& config,
                           const PipelineOptions& options, const ProgressCallback& progress) {
  VaultListing listing;
  auto files = scan_vault(config.vault_path, &listing.skipped);
  if (!files) return fail(files.error());
  listing.files = std::move(*files);
  return PipelineRun(pool, config, options, progress).run(listing);
}

// `chunks_removed` takes archived chunks only: 5 archived and 3 deleted are recorded as 5.
sql::IngestRunTotals run_totals(const PipelineReport& report) {
  return {
      .files_scanned = static_cast<int64_t>(report.scanned),
      .documents_added = static_cast<int64_t>(report.created),
      .documents_updated = static_cast<int64_t>(report.replaced),
      .documents_deleted = static_cast<int64_t>(report.archived),
      .chunks_added = static_cast<int64_t>(report.chunks_written),
      .chunks_removed = static_cast<int64_t>(report.chunks_archived),
  };
}

}  // namespace quillmere::ingestion::pipeline
