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

// A query's probed lists are searched on up to kSearchThreads threads, at least
// kListsPerThread lists each.
constexpr size_t kSearchThreads = 4;
constexpr size_t kListsPerThread = 8;

// Three lists in ten. Embeddings whose nearest rows barely stand out from the rest (those of
// the generated test model: nearest squared distance 0.78 against a median of 1.01) spread a
// question's neighbours over many lists; at 100k rows an eighth of the lists found a quarter
// of the exact top 40, three in ten about half, in the same time on four threads.
size_t probes_for(size_t lists) {
  return std::max<size_t>(1, lists * 3 / 10);
}

// Without a measured tuning: four candidates re-ranked per wanted hit, at least 64 in all.
constexpr size_t kDefaultCandidatesPerHit = 4;
constexpr size_t kMinCandidates = 64;

// k-means warns below 39 training rows a centroid: a 500k-row table's 707 lists need 27,573.
size_t training_rows_for(size_t lists) {
  return std::clamp<size_t>(lists * 39, 16384, 131072);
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
    matrix.decode_row(live[i * live.size() / take], sample.data() + i * matrix.dim());
  }
  return sample;
}

// Encodes the live rows, widened a few thousand at a time.
void add_live_rows(faiss::IndexIVFPQ& index, const VectorMatrix& matrix) {
  constexpr size_t kRowsPerBatch = 8192;
  std::vector<float> values;
  std::vector<faiss_id> ids;
  auto flush = [&] {
    if (ids.empty()) return;
    index.add_with_ids(static_cast<faiss_id>(ids.size()), values.data(), ids.data());
    ids.clear();
  };
  values.resize(kRowsPerBatch * matrix.dim());
  for (uint32_t slot = 0; slot < matrix.slots(); ++slot) {
    if (!matrix.is_live(slot)) continue;
    matrix.decode_row(slot, values.data() + ids.size() * matrix.dim());
    ids.push_back(matrix.row_id(slot));
    if (ids.size() == kRowsPerBatch) flush();
  }
  flush();
}

}  // namespace

size_t ann_candidate_count(size_t limit, size_t per_hit) {
  return std::max(limit * per_hit, kMinCandidates);
}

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

Result<AnnIndex> AnnIndex::build(const VectorMatrix& matrix, const AnnBuildOptions& options) {
  std::vector<uint32_t> live = live_slots(matrix);
  size_t rows = live.size();
  if (rows < kAnnMinTrainingRows) {
    return fail(Error::index("the table holds " + std::to_string(rows) +
                             " vectors but IVF_PQ needs " + std::to_string(kAnnMinTrainingRows) +
                             " to train"));
  }
  int threads = configure_threads(options.threads);
  int previous_threads = omp_get_max_threads();
  omp_set_num_threads(threads);
  try {
    auto dim = static_cast<faiss_id>(matrix.dim());
    size_t lists = options.lists > 0 ? options.lists : coarse_lists(rows);
    auto quantizer = std::make_unique<faiss::IndexFlatL2>(dim);
    auto index = std::make_unique<faiss::IndexIVFPQ>(
        quantizer.get(), dim, lists,
        options.sub_quantizers > 0 ? options.sub_quantizers : sub_quantizers(matrix.dim()), 8);
    quantizer.release();
    index->own_fields = true;
    index->nprobe = probes_for(lists);
    index->verbose = false;
    index->cp.verbose = false;
    index->cp.niter = options.kmeans_iterations;
    index->pq.cp.niter = options.kmeans_iterations;

    std::vector<float> sample = training_sample(
        matrix, live,
        options.max_training_rows > 0 ? options.max_training_rows : training_rows_for(lists));
    index->train(static_cast<faiss_id>(sample.size() / matrix.dim()), sample.data());
    sample = {};
    live = {};
    add_live_rows(*index, matrix);
    omp_set_num_threads(previous_threads);
    return AnnIndex(std::move(index));
  } catch (const std::exception& e) {
    omp_set_num_threads(previous_threads);
    return fail(Error::index(e.what()));
  }
}

Result<AnnIndex> AnnIndex::deserialize(std::span<const std::byte> bytes) {
  try {
    faiss::VectorIOReader reader;
    reader.data.resize(bytes.size());
    std::memcpy(reader.data.data(), bytes.data(), bytes.size());
    std::unique_ptr<faiss::Index> loaded(faiss::read_index(&reader));
    auto* ivfpq = dynamic_cast<faiss::IndexIVFPQ*>(loaded.get());
    if (ivfpq == nullptr) return fail(Error::index("the stored index is not an IVF_PQ index"));
    loaded.release();
    return AnnIndex(std::unique_ptr<faiss::IndexIVFPQ>(ivfpq));
  } catch (const std::exception& e) {
    return fail(Error::index("the stored index cannot be read: " + std::string(e.what())));
  }
}

Result<std::vector<std::byte>> AnnIndex::serialize() const {
  try {
    faiss::VectorIOWriter writer;
    faiss::write_index(index_.get(), &writer);
    std::vector<std::byte> bytes(writer.data.size());
    std::memcpy(bytes.data(), writer.data.data(), writer.data.size());
    return bytes;
  } catch (const std::exception& e) {
    return fail(Error::index(e.what()));
  }
}

size_t AnnIndex::lists() const {
  return index_->nlist;
}

AnnSearchTuning AnnIndex::tuning() const {
  // Untuned: from the list count rather than FAISS's stored setting, so indexes built by
  // older versions keep up with the defaults.
  if (!tuned()) return {probes_for(index_->nlist), kDefaultCandidatesPerHit};
  return tuning_;
}

void AnnIndex::set_tuning(AnnSearchTuning tuning) {
  tuning_ = {std::min(tuning.probes, index_->nlist), std::max<size_t>(1, tuning.candidates_per_hit),
             tuning.scan_exactly};
}

size_t AnnIndex::default_probes() const {
  return tuning().probes;
}

size_t AnnIndex::candidate_count(size_t limit) const {
  return ann_candidate_count(limit, tuning().candidates_per_hit);
}

size_t AnnIndex::code_bytes() const {
  return index_->code_size;
}

Result<std::vector<int64_t>> AnnIndex::candidates(const float* query, size_t count,
                                                  const std::function<bool(int64_t)>& keep,
                                                  size_t probes) const {
  KeepSelector selector(keep);
  probes = std::min<size_t>(probes > 0 ? probes : default_probes(), index_->nlist);
  std::vector<float> list_distances(probes);
  std::vector<faiss_id> lists(probes, -1);
  // The probed lists are shared out over a few threads, each keeping its own nearest
  // `count`; the merge keeps the nearest `count` of all by (distance, row id).
  const size_t threads = std::clamp<size_t>(probes / kListsPerThread, 1, kSearchThreads);
  const size_t share = (probes + threads - 1) / threads;
  std::vector<float> distances(threads * count);
  std::vector<faiss_id> labels(threads * count, -1);
  std::vector<std::string> errors(threads);
  try {
    index_->quantizer->search(1, query, static_cast<faiss_id>(probes), list_distances.data(),
                              lists.data());
  } catch (const std::exception& e) {
    return fail(Error::index(e.what()));
  }
  const int team = static_cast<int>(threads);
#pragma omp parallel for num_threads(team) schedule(static, 1)
  for (size_t t = 0; t < threads; ++t) {
    const size_t from = std::min(probes, t * share);
    faiss::SearchParametersIVF params;
    params.nprobe = std::min(probes, from + share) - from;
    params.sel = keep ? &selector : nullptr;
    try {
      if (params.nprobe > 0) {
        index_->search_preassigned(1, query, static_cast<faiss_id>(count), lists.data() + from,
                                   list_distances.data() + from, distances.data() + t * count,
                                   labels.data() + t * count, false, &params);
      }
    } catch (const std::exception& e) {
      errors[t] = e.what();
    }
  }
  for (const std::string& error : errors) {
    if (!error.empty()) return fail(Error::index(error));
  }
  std::vector<std::pair<float, faiss_id>> merged;
  merged.reserve(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] >= 0) merged.emplace_back(distances[i], labels[i]);
  }
  const size_t kept = std::min(count, merged.size());
  std::partial_sort(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(kept),
                    merged.end());
  std::vector<int64_t> found;
  found.reserve(kept);
  for (size_t i = 0; i < kept; ++i) found.push_back(merged[i].second);
  return found;
}

}  // namespace quillmere::storage::vectors::detail
