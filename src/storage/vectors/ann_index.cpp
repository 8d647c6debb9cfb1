#include "storage/vectors/ann_index.hpp"

#include <faiss/IndexFlat.h>
#include <faiss/IndexIVFPQ.h>
#include <faiss/impl/FaissException.h>
#include <faiss/impl/IDSelector.h>
#include <faiss/impl/io.h>
#include <faiss/index_io.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "storage/vectors/matrix.hpp"

// OpenBLAS's own thread pool; weak so that another BLAS still links.
extern "C" void openblas_set_num_threads(int threads) __attribute__((weak));

namespace quillmere::storage::vectors::detail {

namespace {

using faiss_id = faiss::Index::idx_t;

size_t coarse_lists(size_t rows) {
  return std::clamp<size_t>(static_cast<size_t>(std::sqrt(static_cast<double>(rows))), 1, 4096);
}

size_t probes(size_t lists) {
  return std::max<size_t>(1, lists / 8);
}

// Sub-quantisers of about eight dimensions each, at most 64.
size_t sub_quantizers(size_t dim) {
  size_t wanted = std::max<size_t>(1, std::min<size_t>(64, dim / 8));
  while (dim % wanted != 0) --wanted;
  return wanted;
}

// OpenMP threads in FAISS each calling a multi-threaded BLAS oversubscribe the machine
// badly; BLAS runs single-threaded inside FAISS's parallel loops.
int configure_threads(int requested) {
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return requested > 0 ? requested : std::min(hardware, 8);
}

class KeepSelector : public faiss::IDSelector {
 public:
  explicit KeepSelector(const std::function<bool(int64_t)>& keep) : keep_(keep) {}
  bool is_member(faiss_id id) const override { return keep_(id); }

 private:
  const std::function<bool(int64_t)>& keep_;
};

std::vector<uint32_t> live_slots(const VectorMatrix& matrix) {
  std::vector<uint32_t> slots;
  slots.reserve(matrix.live_rows());
  for (uint32_t slot = 0; slot < matrix.slots(); ++slot) {
    if (matrix.is_live(slot)) slots.push_back(slot);
  }
  return slots;
}

// Rows spread evenly over the table, so that every part of the vault shapes the lists.
std::vector<float> training_sample(const VectorMatrix& matrix, const std::vector<uint32_t>& live,
                                   size_t max_rows) {
  size_t take = std::min(live.size(), max_rows);
  std::vector<float> sample(take * matrix.dim());
  for (size_t i = 0; i < take; ++i) {
    std::memcpy(sample.data() + i * matrix.dim(), matrix.row(live[i * live.size() / take]),
                matrix.dim() * sizeof(float));
  }
  return sample;
}

// Encodes the live rows, one run of consecutive live slots at a time.
void add_live_rows(faiss::IndexIVFPQ& index, const VectorMatrix& matrix) {
  uint32_t slot = 0;
  const auto slots = static_cast<uint32_t>(matrix.slots());
  while (slot < slots) {
    if (!matrix.is_live(slot)) {
      ++slot;
      continue;
    }
    uint32_t end = slot;
    while (end < slots && matrix.is_live(end)) ++end;
    index.add_with_ids(end - slot, matrix.row(slot), matrix.row_ids().data() + slot);
    slot = end;
  }
}

}  // namespace

AnnIndex::AnnIndex(std::unique_ptr<faiss::IndexIVFPQ> index) : index_(std::move(index)) {}
AnnIndex::AnnIndex(AnnIndex&&) noexcept = default;
AnnIndex& AnnIndex::operator=(AnnIndex&&) noexcept = default;
AnnIndex::~AnnIndex() = default;

size_t AnnIndex::dim() const {
  return static_cast<size_t>(index_->d);
}

size_t AnnIndex::size() const {
  return static_cast<size_t>(index_->ntotal);
}

std::expected<AnnIndex, std::string> AnnIndex::build(const VectorMatrix& matrix,
                                                     const AnnBuildOptions& options) {
  std::vector<uint32_t> live = live_slots(matrix);
  size_t rows = live.size();
  if (rows < kAnnMinTrainingRows) {
    return std::unexpected("the table holds " + std::to_string(rows) +
                           " vectors but IVF_PQ needs " + std::to_string(kAnnMinTrainingRows) +
                           " to train");
  }
  int threads = configure_threads(options.threads);
  int previous_threads = omp_get_max_threads();
  omp_set_num_threads(threads);
  try {
    auto dim = static_cast<faiss_id>(matrix.dim());
    size_t lists = coarse_lists(rows);
    auto quantizer = std::make_unique<faiss::IndexFlatL2>(dim);
    auto index = std::make_unique<faiss::IndexIVFPQ>(quantizer.get(), dim, lists,
                                                     sub_quantizers(matrix.dim()), 8);
    quantizer.release();
    index->own_fields = true;
    index->nprobe = probes(lists);
    index->verbose = false;
    index->cp.verbose = false;
    index->cp.niter = options.kmeans_iterations;
    index->pq.cp.niter = options.kmeans_iterations;

    std::vector<float> sample = training_sample(matrix, live, options.max_training_rows);
    index->train(static_cast<faiss_id>(sample.size() / matrix.dim()), sample.data());
    sample = {};
    live = {};
    add_live_rows(*index, matrix);
    omp_set_num_threads(previous_threads);
    return AnnIndex(std::move(index));
  } catch (const std::exception& e) {
    omp_set_num_threads(previous_threads);
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<AnnIndex, std::string> AnnIndex::deserialize(std::span<const std::byte> bytes) {
  try {
    faiss::VectorIOReader reader;
    reader.data.resize(bytes.size());
    std::memcpy(reader.data.data(), bytes.data(), bytes.size());
    std::unique_ptr<faiss::Index> loaded(faiss::read_index(&reader));
    auto* ivfpq = dynamic_cast<faiss::IndexIVFPQ*>(loaded.get());
    if (ivfpq == nullptr) return std::unexpected("the stored index is not an IVF_PQ index");
    loaded.release();
    return AnnIndex(std::unique_ptr<faiss::IndexIVFPQ>(ivfpq));
  } catch (const std::exception& e) {
    return std::unexpected("the stored index cannot be read: " + std::string(e.what()));
  }
}

std::expected<std::vector<std::byte>, std::string> AnnIndex::serialize() const {
  try {
    faiss::VectorIOWriter writer;
    faiss::write_index(index_.get(), &writer);
    std::vector<std::byte> bytes(writer.data.size());
    std::memcpy(bytes.data(), writer.data.data(), writer.data.size());
    return bytes;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::vector<int64_t>, std::string> AnnIndex::candidates(
    const float* query, size_t count, const std::function<bool(int64_t)>& keep) const {
  std::vector<float> distances(count);
  std::vector<faiss_id> labels(count, -1);
  KeepSelector selector(keep);
  faiss::SearchParametersIVF params;
  params.nprobe = index_->nprobe;
  params.sel = keep ? &selector : nullptr;
  try {
    index_->search(1, query, static_cast<faiss_id>(count), distances.data(), labels.data(),
                   &params);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  std::vector<int64_t> found;
  found.reserve(count);
  for (faiss_id label : labels) {
    if (label >= 0) found.push_back(label);
  }
  return found;
}

}  // namespace quillmere::storage::vectors::detail
