// The in-process copy of the vector table: rows in ascending row-id order, deleted rows
// marked dead until enough of them accumulate to be compacted away.
//
// Rows are held in half precision: half the memory of the stored single-precision vectors,
// and half the bytes a scan reads. A distance from them is within `distance_error` of the
// stored vector's, so searches re-rank the nearest rows they find by the stored vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/vectors/distance.hpp"
#include "storage/vectors/top_k.hpp"

namespace quillmere::storage::vectors::detail {

class VectorMatrix {
 public:
  explicit VectorMatrix(size_t dim = 0) : dim_(dim) {}

  size_t dim() const { return dim_; }
  size_t slots() const { return row_ids_.size(); }
  size_t live_rows() const { return row_ids_.size() - dead_; }
  size_t dead_rows() const { return dead_; }
  int64_t max_row_id() const { return row_ids_.empty() ? 0 : row_ids_.back(); }

  void reserve(size_t rows);
  // `row_id` must be above every row id already held.
  void append(int64_t row_id, std::string chunk_id, std::span<const float> vector);
  // Appends the row in `slot` of `other` (of the same width), live or not.
  void append_row_of(const VectorMatrix& other, uint32_t slot);

  // Filling from several threads at once: `make_slots` makes `rows` empty slots, `fill` sets
  // one (each slot from one thread; a row without a usable vector is held dead) and returns
  // the row's length, and `finish_filling` takes the longest length any `fill` returned.
  void make_slots(size_t rows);
  float fill(uint32_t slot, int64_t row_id, std::string chunk_id,
             std::optional<std::span<const float>> vector);
  void finish_filling(float longest_row);
  // Marks the row dead; false when the row is not held (or already dead).
  bool remove(int64_t row_id);
  // Drops dead rows when they make up a quarter of the slots or more.
  void compact_if_sparse();
  void compact();

  std::optional<uint32_t> slot_of(int64_t row_id) const;
  // The first slot whose row id is above `row_id`.
  uint32_t first_slot_after(int64_t row_id) const;
  bool is_live(uint32_t slot) const { return live_[slot] != 0; }
  int64_t row_id(uint32_t slot) const { return row_ids_[slot]; }
  const std::string& chunk_id(uint32_t slot) const { return chunk_ids_[slot]; }
  const Half* row(uint32_t slot) const { return values_.data() + size_t{slot} * dim_; }
  // The row's values widened to single precision, into `dim()` floats.
  void decode_row(uint32_t slot, float* out) const { from_halves(row(slot), dim_, out); }
  // The squared distance from `query` to the row as held.
  float distance(const float* query, uint32_t slot) const {
    return squared_l2_half(query, row(slot), dim_);
  }
  // How far a distance computed from the held rows, `held_distance`, can be from the distance
  // to the stored vector: the rounding of every value to half precision, bounded by the
  // longest row appended, and the rounding of both sums.
  float distance_error(float held_distance) const;
  const std::vector<int64_t>& row_ids() const { return row_ids_; }

  // Exact scan of the live rows in [begin, end) into `best`. A long range is split over up
  // to `max_threads` threads (the scan is bound by memory bandwidth, which one core cannot
  // use up); the result is the same as one thread's, ties included. Widening halves costs
  // each core a share of its bandwidth: 100k rows took 9.2 ms on 4 threads, 5.6 ms on 6 and
  // 5.9 ms on 8, where single precision took 21.4 ms on 4 and 14.5 ms on 6.
  static constexpr size_t kScanThreads = 6;
  void scan(const float* query, uint32_t begin, uint32_t end, TopK& best,
            size_t max_threads = kScanThreads) const;

 private:
  size_t dim_;
  std::vector<int64_t> row_ids_;
  std::vector<std::string> chunk_ids_;
  void scan_range(const float* query, uint32_t begin, uint32_t end, TopK& best) const;

  std::vector<Half> values_;
  std::vector<uint8_t> live_;
  size_t dead_ = 0;
  float longest_row_ = 0;  // the largest Euclidean length of any row appended
};

}  // namespace quillmere::storage::vectors::detail
