#include "storage/vectors/matrix.hpp"

#include <omp.h>

#include <algorithm>
#include <array>

#include "storage/vectors/distance.hpp"

namespace quillmere::storage::vectors::detail {

void VectorMatrix::reserve(size_t rows) {
  row_ids_.reserve(rows);
  chunk_ids_.reserve(rows);
  values_.reserve(rows * dim_);
  live_.reserve(rows);
}

void VectorMatrix::append(int64_t row_id, std::string chunk_id, std::span<const float> vector) {
  row_ids_.push_back(row_id);
  chunk_ids_.push_back(std::move(chunk_id));
  values_.insert(values_.end(), vector.begin(), vector.end());
  live_.push_back(1);
}

bool VectorMatrix::remove(int64_t row_id) {
  auto slot = slot_of(row_id);
  if (!slot || !live_[*slot]) return false;
  live_[*slot] = 0;
  ++dead_;
  return true;
}

void VectorMatrix::compact_if_sparse() {
  if (dead_ > 0 && dead_ * 4 >= row_ids_.size()) compact();
}

void VectorMatrix::compact() {
  size_t kept = 0;
  for (size_t slot = 0; slot < row_ids_.size(); ++slot) {
    if (!live_[slot]) continue;
    if (kept != slot) {
      row_ids_[kept] = row_ids_[slot];
      chunk_ids_[kept] = std::move(chunk_ids_[slot]);
      std::copy_n(values_.begin() + slot * dim_, dim_, values_.begin() + kept * dim_);
    }
    ++kept;
  }
  row_ids_.resize(kept);
  chunk_ids_.resize(kept);
  values_.resize(kept * dim_);
  live_.assign(kept, 1);
  dead_ = 0;
}

std::optional<uint32_t> VectorMatrix::slot_of(int64_t row_id) const {
  auto it = std::lower_bound(row_ids_.begin(), row_ids_.end(), row_id);
  if (it == row_ids_.end() || *it != row_id) return std::nullopt;
  return static_cast<uint32_t>(it - row_ids_.begin());
}

uint32_t VectorMatrix::first_slot_after(int64_t row_id) const {
  auto it = std::upper_bound(row_ids_.begin(), row_ids_.end(), row_id);
  return static_cast<uint32_t>(it - row_ids_.begin());
}

namespace {

// A thread per 2048 rows (4 MiB at 512 dimensions): below that, starting one costs more
// than it saves.
size_t scan_threads(size_t rows, size_t max_threads) {
  constexpr size_t kRowsPerThread = 2048;
  return std::clamp<size_t>(rows / kRowsPerThread, 1, std::max<size_t>(max_threads, 1));
}

}  // namespace

void VectorMatrix::scan(const float* query, uint32_t begin, uint32_t end, TopK& best,
                        size_t max_threads) const {
  const size_t threads = begin < end ? scan_threads(end - begin, max_threads) : 1;
  if (threads <= 1) {
    scan_range(query, begin, end, best);
    return;
  }
  // Every share keeps its own best rows; merging them under the same (distance, slot) order
  // gives exactly what one pass over the whole range keeps.
  const uint32_t share = static_cast<uint32_t>((end - begin + threads - 1) / threads);
  std::vector<TopK> partial(threads, TopK(best.capacity()));
  const int team = static_cast<int>(threads);
#pragma omp parallel for num_threads(team) schedule(static, 1)
  for (size_t t = 0; t < threads; ++t) {
    const uint32_t from = begin + static_cast<uint32_t>(t) * share;
    scan_range(query, from, std::min(end, from + share), partial[t]);
  }
  for (TopK& part : partial) {
    for (const Scored& scored : part.take_sorted()) best.push(scored);
  }
}

void VectorMatrix::scan_range(const float* query, uint32_t begin, uint32_t end, TopK& best) const {
  constexpr uint32_t kBlock = 64;
  std::array<float, kBlock> distances;
  for (uint32_t start = begin; start < end; start += kBlock) {
    uint32_t count = std::min(kBlock, end - start);
    squared_l2_rows(query, row(start), count, dim_, distances.data());
    for (uint32_t i = 0; i < count; ++i) {
      if (best.admits(distances[i]) && live_[start + i]) best.push({distances[i], start + i});
    }
  }
}

}  // namespace quillmere::storage::vectors::detail
