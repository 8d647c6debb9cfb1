// The merge of the second hop's hits into the first pass's.
#pragma once

#include <span>
#include <vector>

#include "retrieval/hit.hpp"

namespace quillmere::retrieval::two_hop {

// The gathered hits, then the new ones whose chunk is new; a repeated chunk keeps its
// first occurrence with the better recall values and scores of both copies.
std::vector<SearchHit> merge_hits(std::span<const SearchHit> gathered,
                                  std::span<const SearchHit> more);

}  // namespace quillmere::retrieval::two_hop
