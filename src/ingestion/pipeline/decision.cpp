/*
 * Sorts a note by comparing it with its stored document, first by size and time alone and then by
 * content hash. Both tests also require the same embedding model and index version, so a change of
 * either makes an untouched note Changed.
 */
#include "ingestion/pipeline/decision.hpp"

#include "ingestion/pipeline/pipeline.hpp"

namespace quillmere::ingestion::pipeline {
namespace {

bool same_versions(const storage::sqlite::DocumentRow& stored, std::string_view embedding_model) {
  return stored.embedding_model == embedding_model &&
         stored.index_version == storage::sqlite::kIndexVersion;
}

}  // namespace

// The other two functions do not look at this reason, so a caller has to ask here separately.
bool excluded_by_user(const storage::sqlite::DocumentRow* stored) {
  return stored && stored->excluded_reason.has_value();
}

bool passes_fast_test(const storage::sqlite::DocumentRow* stored, const VaultFile& file,
                      std::string_view embedding_model) {
  return stored && stored->lifecycle == domain::Lifecycle::Active &&
         stored->file_size == static_cast<int64_t>(file.file_size) &&
         stored->file_mtime_ms == file.mtime_ms && same_versions(*stored, embedding_model);
}

// A note saved again with the same text fails the fast test on its time but comes out Unchanged
// here.
FileDecision decide(const storage::sqlite::DocumentRow* stored, std::string_view content_hash,
                    std::string_view embedding_model) {
  // A stored row that is not active counts as none, even when its hash matches.
  if (!stored || stored->lifecycle != domain::Lifecycle::Active) return FileDecision::New;
  if (stored->content_hash == content_hash && same_versions(*stored, embedding_model))
    return FileDecision::Unchanged;
  return FileDecision::Changed;
}

}  // namespace quillmere::ingestion::pipeline
