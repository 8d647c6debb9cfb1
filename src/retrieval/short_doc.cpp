/*
 * Adds the remaining chunks of short notes behind the hits that came from them. It collects the
 * listed chunks and distinct notes, fetches the short notes in one read, then builds a new list
 * that replaces `hits` at the end.
 */
#include "retrieval/short_doc.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "config/config.hpp"
#include "storage/sqlite/retrieval_reads.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval::short_doc {
namespace {

constexpr double kSiblingScoreShare = 0.97;

}  // namespace

Result<size_t> expand_short_docs(const storage::sqlite::DbPool& pool, std::vector<SearchHit>& hits,
                                 const config::Config& config) {
  if (!config.short_doc_expand || hits.empty()) return size_t{0};
  std::unordered_set<std::string> listed;
  std::vector<std::string> doc_ids;
  for (const SearchHit& hit : hits) {
    // Every hit is listed before any insertion, so a chunk that appears further down is not
    // brought in a second time.
    listed.insert(hit.chunk_id);
    if (std::find(doc_ids.begin(), doc_ids.end(), hit.doc_id) == doc_ids.end())
      doc_ids.push_back(hit.doc_id);
  }
  auto short_docs =
      storage::sqlite::short_document_chunks(pool, doc_ids, config.short_doc_max_chunks);
  if (!short_docs) return fail(short_docs.error());

  std::unordered_set<std::string> examined;
  size_t chars_added = 0;
  std::vector<SearchHit> expanded;
  expanded.reserve(hits.size());
  for (const SearchHit& parent : hits) {
    expanded.push_back(parent);
    // Only the first hit of a note brings siblings; later hits of that note are just copied.
    if (!examined.insert(parent.doc_id).second) continue;
    auto rows = short_docs->find(parent.doc_id);
    if (rows == short_docs->end()) continue;
    for (const auto& row : rows->second) {
      if (listed.contains(row.chunk.chunk_id)) continue;
      const size_t chars = text::utf8::char_count(row.chunk.chunk_text);
      // Ends this note only. With a budget of 1000 and 900 used, a chunk of 200 stops its note,
      // yet a later note can still add one of 80.
      if (chars_added + chars > config.short_doc_max_chars) break;
      SearchHit sibling = SearchHit::from_row(row);
      sibling.rrf_score = parent.rrf_score * kSiblingScoreShare;
      sibling.final_score = parent.final_score * kSiblingScoreShare;
      sibling.vector_distance = parent.vector_distance;
      chars_added += chars;
      listed.insert(sibling.chunk_id);
      expanded.push_back(std::move(sibling));
    }
  }
  // Has to be counted before the move replaces the old list.
  const size_t inserted = expanded.size() - hits.size();
  hits = std::move(expanded);
  return inserted;
}

}  // namespace quillmere::retrieval::short_doc
