// The `k` smallest distances seen so far, each with the matrix slot it belongs to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillmere::storage::vectors::detail {

struct Scored {
  float distance;
  uint32_t slot;
  // Ties keep the earlier-written row first, so equal distances come out in a stable order.
  bool operator<(const Scored& other) const {
    return distance < other.distance || (distance == other.distance && slot < other.slot);
  }
};

class TopK {
 public:
  explicit TopK(size_t k) : k_(k) { heap_.reserve(k); }

  size_t capacity() const { return k_; }

  // True when a candidate at this distance could still enter.
  bool admits(float distance) const {
    return heap_.size() < k_ || distance < heap_.front().distance;
  }

  void push(Scored candidate) {
    if (k_ == 0) return;
    if (heap_.size() < k_) {
      heap_.push_back(candidate);
      std::push_heap(heap_.begin(), heap_.end());
    } else if (candidate < heap_.front()) {
      std::pop_heap(heap_.begin(), heap_.end());
      heap_.back() = candidate;
      std::push_heap(heap_.begin(), heap_.end());
    }
  }

  // Nearest first; empties the collection.
  std::vector<Scored> take_sorted() {
    std::sort_heap(heap_.begin(), heap_.end());
    return std::move(heap_);
  }

 private:
  size_t k_;
  std::vector<Scored> heap_;  // max-heap: the worst kept candidate on top
};

}  // namespace quillmere::storage::vectors::detail
