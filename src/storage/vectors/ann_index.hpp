// The approximate nearest-neighbour index (IVF-PQ) over the rows of the in-process
// matrix, identified by row id. It proposes candidates; exact distances come from the
// matrix, so the reported distances never carry quantisation error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace faiss {
struct IndexIVFPQ;
}

namespace quillmere::storage::vectors::detail {

class VectorMatrix;

// Product quantisation trains 256 centroids per sub-space, so it needs that many rows.
inline constexpr size_t kAnnMinTrainingRows = 256;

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

class AnnIndex {
 public:
  AnnIndex(AnnIndex&&) noexcept;
  AnnIndex& operator=(AnnIndex&&) noexcept;
  ~AnnIndex();

  // Trains on a sample of the matrix's live rows and encodes all of them.
  static std::expected<AnnIndex, std::string> build(const VectorMatrix& matrix,
                                                    const AnnBuildOptions& options = {});
  static std::expected<AnnIndex, std::string> deserialize(std::span<const std::byte> bytes);
  std::expected<std::vector<std::byte>, std::string> serialize() const;

  size_t dim() const;
  // The number of rows encoded.
  size_t size() const;
  // The inverted lists a query visits unless told otherwise.
  size_t default_probes() const;
  // Up to `count` row ids near `query`, from the `probes` nearest lists (0: the default);
  // `keep` (when set) filters row ids while the lists are scanned.
  std::expected<std::vector<int64_t>, std::string> candidates(
      const float* query, size_t count, const std::function<bool(int64_t)>& keep,
      size_t probes = 0) const;

 private:
  explicit AnnIndex(std::unique_ptr<faiss::IndexIVFPQ> index);
  std::unique_ptr<faiss::IndexIVFPQ> index_;
};

}  // namespace quillmere::storage::vectors::detail
