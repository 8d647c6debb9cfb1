// Keyword hits that hold the question's runs of Han and kana word for word rank first: BM25
// over words and bigrams cannot tell a passage holding a run as it stands from one holding
// its pieces apart, more of them or more often.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "retrieval/content_words.hpp"
#include "storage/sqlite/rows.hpp"
#include "storage/text_index/bm25_index.hpp"

namespace quillmere::retrieval {

// Moves the hits whose chunk (in `rows`, by chunk id) holds the question's runs
// (ContentWords::holds_runs) ahead of the others, keeping the order within both groups.
// True when the order changed.
bool lift_verbatim_runs(std::vector<storage::text_index::Bm25Hit>& hits,
                        const std::unordered_map<std::string, storage::sqlite::ChunkDocRow>& rows,
                        const ContentWords& content);

}  // namespace quillmere::retrieval
