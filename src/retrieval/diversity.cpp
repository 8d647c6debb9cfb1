/*
 * Fills the evidence list in one pass over the ranked hits, so a document's slots go to its
 * earliest chunks.
 */
#include "retrieval/diversity.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace quillmere::retrieval {

DiverseSelection select_diverse(std::vector<SearchHit> hits, size_t max_per_doc, size_t limit) {
  DiverseSelection selection;
  selection.hits.reserve(std::min(hits.size(), limit));
  std::unordered_map<std::string, size_t> per_doc;
  for (SearchHit& hit : hits) {
    if (selection.hits.size() >= limit) break;
    // A first sight of the document creates its count at 0; the reference lets the increment below
    // update the map.
    size_t& taken = per_doc[hit.doc_id];
    if (taken >= max_per_doc) {
      ++selection.dropped;
      continue;
    }
    ++taken;
    selection.hits.push_back(std::move(hit));
  }
  return selection;
}

}  // namespace quillmere::retrieval
