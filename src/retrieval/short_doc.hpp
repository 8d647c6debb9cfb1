// Short-document expansion: a hit from a note of only a few active chunks brings the
// note's other chunks in right after it, within one character budget per pass.
#pragma once

#include <cstddef>
#include <vector>

#include "error.hpp"
#include "retrieval/hit.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::retrieval::short_doc {

// With SHORT_DOC_EXPAND on: for the first hit of each note with 1 to SHORT_DOC_MAX_CHUNKS
// active chunks, inserts the note's unlisted chunks after it in chunk order (at 0.97 of the
// hit's scores, with its distance) until SHORT_DOC_MAX_CHARS added characters would be
// exceeded. Returns how many were inserted. On an error `hits` is left as it was.
Result<size_t> expand_short_docs(const storage::sqlite::DbPool& pool, std::vector<SearchHit>& hits,
                                 const config::Config& config);

}  // namespace quillmere::retrieval::short_doc
