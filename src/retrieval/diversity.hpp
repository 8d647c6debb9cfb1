// The final evidence list: at most `max_per_doc` chunks of any document and `limit` hits.
#pragma once

#include <cstddef>
#include <vector>

#include "retrieval/hit.hpp"

namespace quillmere::retrieval {

struct DiverseSelection {
  std::vector<SearchHit> hits;  // in input order
  size_t dropped = 0;           // hits dropped because their document was full
};

// Walks the (already ordered) hits; stops once `limit` are selected, without counting
// the rest.
DiverseSelection select_diverse(std::vector<SearchHit> hits, size_t max_per_doc, size_t limit);

}  // namespace quillmere::retrieval
