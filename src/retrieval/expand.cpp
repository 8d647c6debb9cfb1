/*
 * Widens the list of hits with adjacent chunks of the same documents and holds the arithmetic that
 * decides which ones qualify. The stored rows of all hits are read in one query, then each hit is
 * copied to a new list and its neighbours are read, tested and appended behind it. A set of chunk
 * ids shared by all parents prevents duplicates. The caller's list is replaced only after the last
 * parent succeeded.
 */
#include "retrieval/expand.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "config/config.hpp"
#include "storage/sqlite/documents.hpp"
#include "storage/sqlite/retrieval_reads.hpp"

namespace quillmere::retrieval::expand {
namespace {

// Keeps a neighbour just below its parent when the score is positive: a parent at 0.8 gives 0.788.
constexpr double kNeighbourScoreShare = 0.985;

using storage::sqlite::ChunkDocRow;

// State shared by all parents of one call. It borrows the query vector and the configuration, so
// it must not outlive the call.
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
  if (row.chunk.heading_path == parent.heading_path && ends_inside_code_block(parent.chunk_text))
    return true;
  // Reads the row's embedding unchecked; expand_parent skips rows without one before calling.
  float parent_similarity = cosine_similarity(parent_vector, *row.embedding);
  return passes_expansion_score(query_similarity, parent_similarity, run.config.expansion_lambda,
                                run.config.expansion_gamma, relevance);
}

Result<void> expand_parent(Expansion& run, const SearchHit& parent, const ChunkDocRow& parent_row,
                           const storage::sqlite::DbPool& pool) {
  // A parent without a stored vector or a vector distance, such as a pure keyword hit, gets no
  // neighbours.
  if (!parent_row.embedding || !parent.vector_distance) return {};
  const float relevance = parent_relevance(*parent.vector_distance);
  if (!(relevance > 0.0f) || run.config.expansion_radius == 0) return {};
  const auto radius = static_cast<int64_t>(run.config.expansion_radius);
  // Signed arithmetic matters near the start of a document: index 1 with radius 2 gives a lower
  // bound of -1 instead of wrapping to a huge number.
  const int64_t index = parent_row.chunk.chunk_index;
  auto rows =
      storage::sqlite::neighbour_chunks(pool, parent.doc_id, index - radius, index + radius, index);
  if (!rows) return fail(rows.error());
  size_t taken = 0;
  for (const ChunkDocRow& row : *rows) {
    if (run.listed.contains(row.chunk.chunk_id) || !row.embedding) continue;
    float q = cosine_similarity(run.query_vector, *row.embedding);
    if (!takes_neighbour(run, parent, *parent_row.embedding, relevance, row, q)) continue;
    // Only accepted rows count toward the maximum, so rejected ones use up no slot. A maximum of 0
    // stops at the first row that qualifies.
    if (taken == run.config.expansion_max_per_parent) break;
    SearchHit neighbour = SearchHit::from_row(row);
    neighbour.vector_distance = 1.0f - q;
    neighbour.rrf_score = parent.rrf_score * kNeighbourScoreShare;
    neighbour.final_score = parent.final_score * kNeighbourScoreShare;
    // The id must be recorded before the move on the next line empties `neighbour`.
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
  for (const ChunkDocRow& row : *rows) row_of[row.chunk.chunk_id] = &row;

  // `listed` starts with every input hit, so a chunk ranked further down keeps its own place
  // instead of being inserted early as a neighbour.
  Expansion run{query_vector, config, {ids.begin(), ids.end()}, {}, 0};
  run.expanded.reserve(hits.size());
  for (const SearchHit& hit : hits) {
    run.expanded.push_back(hit);
    auto row = row_of.find(hit.chunk_id);
    if (row == row_of.end()) continue;
    if (auto expanded = expand_parent(run, hit, *row->second, pool); !expanded)
      return fail(expanded.error());
  }
  hits = std::move(run.expanded);
  return run.inserted;
}

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size() || a.empty()) return 0.0f;
  float dot = 0.0f, norm_a = 0.0f, norm_b = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    norm_a += a[i] * a[i];
    norm_b += b[i] * b[i];
  }
  constexpr float kTiny = std::numeric_limits<float>::epsilon();
  if (norm_a <= kTiny || norm_b <= kTiny) return 0.0f;
  // Taking the roots separately keeps the product in range: squared norms of 1e20 each would
  // multiply to 1e40, beyond the largest float.
  return dot / (std::sqrt(norm_b) * std::sqrt(norm_a));
}

// The search resumes after all three backticks, so matches never overlap: six in a row count as
// two fences and leave the block closed.
bool ends_inside_code_block(std::string_view chunk_text) {
  size_t fences = 0;
  for (size_t at = chunk_text.find("```"); at != std::string_view::npos;
       at = chunk_text.find("```", at + 3))
    ++fences;
  return fences % 2 == 1;
}

// A distance of 0.3 gives 0.7; one of 1.2 would give -0.2 and is raised to 0, which makes
// expand_parent skip the hit.
float parent_relevance(float vector_distance) {
  float relevance = 1.0f - vector_distance;
  return std::isnan(relevance) || relevance < 0.0f ? 0.0f : relevance;
}

// With q = 0.6, c = 0.8, λ = γ = 0.5 and a relevance of 0.7, the left side is 0.6 - 0.1 = 0.5 and
// the right 0.35, so the neighbour passes. A closer parent raises the bar; equality fails.
bool passes_expansion_score(float q, float c, float lambda, float gamma, float parent_relevance) {
  return q - lambda * (1.0f - c) > gamma * parent_relevance;
}

}  // namespace quillmere::retrieval::expand
