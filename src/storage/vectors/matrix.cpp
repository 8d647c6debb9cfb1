#include "storage/vectors/matrix.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "storage/vectors/distance.hpp"

namespace quillmere::storage::vectors::detail {

void VectorMatrix::reserve(size_t rows) {
  row_ids_.reserve(rows);
  chunk_ids_.reserve(rows);
  values_.reserve(rows * dim_);
  live_.reserve(rows);
}

namespace {

float length_of(std::span<const float> vector) {
  double squared = 0;
  for (float value : vector) squared += static_cast<double>(value) * value;
  return static_cast<float>(std::sqrt(squared));
}

}  // namespace

void VectorMatrix::append(int64_t row_id, std::string chunk_id, std::span<const float> vector) {
  row_ids_.push_back(row_id);
  chunk_ids_.push_back(std::move(chunk_id));
  const size_t start = values_.size();
  values_.resize(start + dim_);
  to_halves(vector.data(), dim_, values_.data() + start);
  live_.push_back(1);
  longest_row_ = std::max(longest_row_, length_of(vector));
}

void VectorMatrix::make_slots(size_t rows) {
  row_ids_.assign(rows, 0);
  chunk_ids_.assign(rows, std::string());
  values_.assign(rows * dim_, Half{});
  live_.assign(rows, 0);
  dead_ = 0;
  longest_row_ = 0;
}

float VectorMatrix::fill(uint32_t slot, int64_t row_id, std::string chunk_id,
                         std::optional<std::span<const float>> vector) {
  row_ids_[slot] = row_id;
  chunk_ids_[slot] = std::move(chunk_id);
  if (!vector) return 0;
  to_halves(vector->data(), dim_, values_.data() + size_t{slot} * dim_);
  live_[slot] = 1;
  return length_of(*vector);
}

void VectorMatrix::finish_filling(float longest_row) {
  longest_row_ = std::max(longest_row_, longest_row);
  dead_ = static_cast<size_t>(std::count(live_.begin(), live_.end(), uint8_t{0}));
}

void VectorMatrix::append_row_of(const VectorMatrix& other, uint32_t slot) {
  row_ids_.push_back(other.row_id(slot));
  chunk_ids_.push_back(other.chunk_id(slot));
  values_.insert(values_.end(), other.row(slot), other.row(slot) + dim_);
  live_.push_back(1);
  longest_row_ = std::max(longest_row_, other.longest_row_);
  if (!other.is_live(slot)) remove(other.row_id(slot));
}

float VectorMatrix::distance_error(float held_distance) const {
  // Rounding to half precision moves each value by at most 2^-11 of itself, and a value in
  // the subnormal range by at most 2^-25, so a row moves by at most `moved`. By the triangle
  // inequality the distance to the stored vector is then within
  // 2 * sqrt(held) * moved + 3 * moved^2 of the held distance. Each sum of `dim` squares
  // in single precision is within dim * 2^-24 of itself (relative), for both distances.
  const double dim = static_cast<double>(dim_);
  const double moved =
      std::ldexp(static_cast<double>(longest_row_), -11) + std::ldexp(std::sqrt(dim), -25);
  const double held = std::max(0.0, static_cast<double>(held_distance));
  const double rounding =
      dim * std::ldexp(1.0, -23) * (held + 2 * moved * std::sqrt(held) + 3 * moved * moved);
  const double error = 2 * std::sqrt(held) * moved + 3 * moved * moved + rounding;
  // Rounded up into single precision, with a margin for the arithmetic above.
  return static_cast<float>(error * 1.01 + 1e-30);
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

// A thread per 2048 rows (2 MiB at 512 dimensions): below that, starting one costs more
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
    squared_l2_half_rows(query, row(start), count, dim_, distances.data());
    for (uint32_t i = 0; i < count; ++i) {
      if (best.admits(distances[i]) && live_[start + i]) best.push({distances[i], start + i});
    }
  }
}

}  // namespace quillmere::storage::vectors::detail
