// The rows written for one new or changed note: its document and one chunk per piece the
// chunker cuts from the body, with offsets counted over the whole note text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "ingestion/chunker/chunker.hpp"
#include "ingestion/vault_scan.hpp"
#include "storage/sqlite/ingest_writes.hpp"

namespace quillmere::ingestion::pipeline {

struct NoteSettings {
  std::string embedding_model;
  chunker::ChunkingOptions chunking;
  size_t title_max_chars = 200;

  static NoteSettings from_config(const config::Config& config);
};

struct NoteRecords {
  storage::sqlite::DocumentUpsert document;
  std::vector<storage::sqlite::ChunkInsert> chunks;
  size_t fm_warnings = 0;
};

// `text` is the note as read (valid UTF-8, byte-order mark included) and `content_hash`
// the hash of those bytes.
NoteRecords build_note_records(const VaultFile& file, std::string_view text,
                               std::string content_hash, const NoteSettings& settings);

}  // namespace quillmere::ingestion::pipeline
