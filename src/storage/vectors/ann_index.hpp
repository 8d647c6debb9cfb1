// The approximate nearest-neighbour index (IVF-PQ) over the rows of the in-process
// matrix, identified by row id. It proposes candidates; exact distances come from the
// matrix, so the reported distances never carry quantisation error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace faiss {
struct IndexIVFPQ;
}

namespace quillmere::storage::vectors::detail {

class VectorMatrix;

// Product quantisation trains 256 centroids per sub-space, so it needs that many rows.
inline constexpr size_t kAnnMinTrainingRows = 256;

// How a search uses the index. Chosen by measuring recall when the index is built (see
// ann_tuning.hpp) and stored beside it; an index stored without it gets the fixed defaults.
struct AnnSearchTuning {
  size_t probes = 0;              // inverted lists a query visits
  size_t candidates_per_hit = 0;  // candidates re-ranked exactly per wanted hit
  // The exact scan of every row was measured faster than this tuning: searches leave the
  // index aside and scan exactly, which also finds every nearest row.
  bool scan_exactly = false;
  friend bool operator==(const AnnSearchTuning&, const AnnSearchTuning&) = default;
};

struct AnnBuildOptions {
  // Threads for training and encoding; 0 takes the hardware's count, capped at 8.
  int threads = 0;
  // Rows sampled (evenly spread) for training; every row is encoded. 0: what k-means asks
  // for the list count (39 rows a list, at least 16,384 and at most 131,072).
  size_t max_training_rows = 0;
  // Rounds of k-means for the inverted lists and for each sub-quantiser. Candidates are
  // re-ranked by exact distance, so a coarser quantiser costs little recall and builds a
  // 100k-row table several times faster.
  int kmeans_iterations = 10;
  // Inverted lists and sub-quantisers; 0 takes the defaults for the table's size and width.
  size_t lists = 0;
  size_t sub_quantizers = 0;
};

// Candidates proposed for `limit` hits at `per_hit` a hit: at least 64, so that small limits
// still re-rank enough to make up for quantisation error.
size_t ann_candidate_count(size_t limit, size_t per_hit);

class AnnIndex {
 public:
  AnnIndex(AnnIndex&&) noexcept;
  AnnIndex& operator=(AnnIndex&&) noexcept;
  ~AnnIndex();

  // Trains on a sample of the matrix's live rows and encodes all of them.
  static Result<AnnIndex> build(const VectorMatrix& matrix, const AnnBuildOptions& options = {});
  static Result<AnnIndex> deserialize(std::span<const std::byte> bytes);
  Result<std::vector<std::byte>> serialize() const;

  size_t dim() const;
  // The number of rows encoded.
  size_t size() const;
  // The inverted lists a query visits unless told otherwise.
  size_t default_probes() const;
  // Candidates to propose for `limit` hits under the index's tuning.
  size_t candidate_count(size_t limit) const;
  // The measured tuning, or the fixed defaults for the list count when there is none.
  AnnSearchTuning tuning() const;
  bool tuned() const { return tuning_.probes > 0; }
  // Probes beyond the list count visit every list.
  void set_tuning(AnnSearchTuning tuning);
  size_t lists() const;
  // Bytes of one encoded row.
  size_t code_bytes() const;
  // Up to `count` row ids near `query`, from the `probes` nearest lists (0: the default);
  // `keep` (when set) filters row ids while the lists are scanned.
  Result<std::vector<int64_t>> candidates(const float* query, size_t count,
                                          const std::function<bool(int64_t)>& keep,
                                          size_t probes = 0) const;

 private:
  explicit AnnIndex(std::unique_ptr<faiss::IndexIVFPQ> index);
  std::unique_ptr<faiss::IndexIVFPQ> index_;
  AnnSearchTuning tuning_;
};

}  // namespace quillmere::storage::vectors::detail
