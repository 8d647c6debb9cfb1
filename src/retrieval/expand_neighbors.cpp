/*
 * Builds a new list in which each hit is followed by the adjacent chunks accepted for it, then
 * hands that list back in place of the old one. Rows for the hits come from one query and the
 * neighbours from one more per eligible parent, while the similarity and score rules come from
 * retrieval/expand.hpp. Parents are handled in list order, so an earlier hit has first claim on a
 * chunk that two of them could take.
 */
#include "retrieval/expand_neighbors.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "config/config.hpp"
#include "retrieval/expand.hpp"
#include "storage/sqlite/documents.hpp"
#include "storage/sqlite/retrieval_reads.hpp"

namespace quillmere::retrieval::expand {
namespace {

constexpr double kNeighbourScoreShare = 0.985;

using storage::sqlite::ChunkDocRow;

// `listed` holds the ids of the input hits and of each neighbour taken so far; `expanded` becomes
// the result.
struct Expansion {
  std::span<const float> query_vector;
  const config::Config& config;
  std::unordered_set<std::string> listed;
  std::vector<SearchHit> expanded;
  size_t inserted = 0;
};

// Whether `row` continues `parent`'s passage closely enough to be taken.
bool takes_neighbour(const Expansion& run, const SearchHit& parent,
                     std::span<const float> parent_vector, float relevance, const ChunkDocRow& row,
                     float query_similarity) {
  // An open code block under the same heading wins over the score, so a neighbour with low
  // similarity is still taken.
  if (row.chunk.heading_path == parent.heading_path && ends_inside_code_block(parent.chunk_text))
    return true;
  float parent_similarity = cosine_similarity(parent_vector, *row.embedding);
  return passes_expansion_score(query_similarity, parent_similarity, run.config.expansion_lambda,
                                run.config.expansion_gamma, relevance);
}

Result<void> expand_parent(Expansion& run, const SearchHit& parent, const ChunkDocRow& parent_row,
                           const storage::sqlite::DbPool& pool) {
  if (!parent_row.embedding || !parent.vector_distance) return {};
  const float relevance = parent_relevance(*parent.vector_distance);
  // A vector distance of 1 or more gives relevance 0 and ends here, before any neighbour is read.
  if (!(relevance > 0.0f) || run.config.expansion_radius == 0) return {};
  const auto radius = static_cast<int64_t>(run.config.expansion_radius);
  const int64_t index = parent_row.chunk.chunk_index;
  auto rows =
      storage::sqlite::neighbour_chunks(pool, parent.doc_id, index - radius, index + radius, index);
  if (!rows) return fail(rows.error());
  size_t taken = 0;
  for (const ChunkDocRow& row : *rows) {
    // Rows without an embedding are passed over even when the parent ends in an open code block,
    // since the code-block rule is tested later.
    if (run.listed.contains(row.chunk.chunk_id) || !row.embedding) continue;
    float q = cosine_similarity(run.query_vector, *row.embedding);
    if (!takes_neighbour(run, parent, *parent_row.embedding, relevance, row, q)) continue;
    if (taken == run.config.expansion_max_per_parent) break;
    SearchHit neighbour = SearchHit::from_row(row);
    neighbour.vector_distance = 1.0f - q;
    // Both scores shrink by the same factor, so neighbours of one parent tie with each other and
    // follow their parent only by position.
    neighbour.rrf_score = parent.rrf_score * kNeighbourScoreShare;
    neighbour.final_score = parent.final_score * kNeighbourScoreShare;
    run.listed.insert(neighbour.chunk_id);
    run.expanded.push_back(std::move(neighbour));
    ++taken;
    ++run.inserted;
  }
  return {};
}

}  // namespace

Result<size_t> expand_neighbors(std::span<const float> query_vector,
                                const storage::sqlite::DbPool& pool, std::vector<SearchHit>& hits,
                                const config::Config& config) {
  if (!config.expansion_enabled || query_vector.empty() || hits.empty()) return size_t{0};
  std::vector<std::string> ids;
  ids.reserve(hits.size());
  for (const SearchHit& hit : hits) ids.push_back(hit.chunk_id);
  auto rows = storage::sqlite::chunks_by_ids(pool, ids);
  if (!rows) return fail(rows.error());
  std::unordered_map<std::string, const ChunkDocRow*> row_of;
  // The map points into `rows`, which must stay alive and unchanged until the loop below ends.
  for (const ChunkDocRow& row : *rows) row_of[row.chunk.chunk_id] = &row;

  Expansion run{query_vector, config, {ids.begin(), ids.end()}, {}, 0};
  run.expanded.reserve(hits.size());
  // The loop walks the input hits and not the growing list, so an inserted neighbour never becomes
  // a parent and expansion does not chain.
  for (const SearchHit& hit : hits) {
    run.expanded.push_back(hit);
    auto row = row_of.find(hit.chunk_id);
    // A hit whose row was not returned stays in the list, just without neighbours.
    if (row == row_of.end()) continue;
    if (auto expanded = expand_parent(run, hit, *row->second, pool); !expanded)
      return fail(expanded.error());
  }
  // Moved only here, because an early return above must leave the caller's hits untouched.
  hits = std::move(run.expanded);
  return run.inserted;
}

}  // namespace quillmere::retrieval::expand
