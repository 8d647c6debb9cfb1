/*
 * Reorders keyword hits in place by one yes-or-no test on their chunk text; a hit without a row
 * counts as a no.
 */
#include "retrieval/verbatim_runs.hpp"

#include <algorithm>

namespace quillmere::retrieval {

bool lift_verbatim_runs(std::vector<storage::text_index::Bm25Hit>& hits,
                        const std::unordered_map<std::string, storage::sqlite::ChunkDocRow>& rows,
                        const ContentWords& content) {
  auto holds = [&](const storage::text_index::Bm25Hit& hit) {
    const auto row = rows.find(hit.chunk_id);
    return row != rows.end() && content.holds_runs(row->second.chunk.chunk_text);
  };
  const auto first_other = std::ranges::find_if_not(hits, holds);
  // No holder after the first non-holder means the groups are already in order: yes, yes, no
  // returns false, while yes, no, yes is partitioned.
  if (std::find_if(first_other, hits.end(), holds) == hits.end()) return false;
  std::ranges::stable_partition(hits, holds);
  return true;
}

}  // namespace quillmere::retrieval
