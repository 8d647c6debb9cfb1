// What a note needs, decided from its listing and content hash against its stored
// document.
#pragma once

#include <string_view>

#include "ingestion/vault_scan.hpp"
#include "storage/sqlite/rows.hpp"

namespace quillmere::ingestion::pipeline {

enum class FileDecision { Unchanged, New, Changed };

// True when the user archived or forgot the stored document: the ingest leaves it and its
// chunks as they are until it is restored.
bool excluded_by_user(const storage::sqlite::DocumentRow* stored);

// True when the stored document is active and matches the listed size and time, the
// embedding model and the index version: the note need not be opened.
// `stored` is the document row of the note's path, or null when there is none.
bool passes_fast_test(const storage::sqlite::DocumentRow* stored, const VaultFile& file,
                      std::string_view embedding_model);

// New without an active document; Unchanged when content hash, embedding model and index
// version all match; Changed otherwise.
FileDecision decide(const storage::sqlite::DocumentRow* stored, std::string_view content_hash,
                    std::string_view embedding_model);

}  // namespace quillmere::ingestion::pipeline
