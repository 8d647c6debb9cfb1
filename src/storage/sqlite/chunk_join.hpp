// The head of every statement that reads chunks joined with their documents as
// ChunkDocRow: the chunk's columns, the document fields retrieval needs, and the
// effective document lifecycle that folds in the user's exclusion.
#pragma once

#include <string_view>

namespace quillmere::storage::sqlite {

inline constexpr std::string_view kChunkDocSelect =
    "SELECT c.*, d.source_title, d.source_path, d.source_uri, d.source_type, "
    "d.knowledge_stage, d.importance, d.expire_at, d.tags, CASE d.excluded_reason WHEN "
    "'archived' THEN 'archived' WHEN 'forgotten' THEN 'deleted' ELSE d.lifecycle END AS "
    "doc_lifecycle, d.file_mtime_ms AS doc_mtime_ms FROM chunks c JOIN documents d ON d.doc_id "
    "= c.doc_id";

}  // namespace quillmere::storage::sqlite
