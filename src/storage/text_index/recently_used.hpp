// Values by key within a byte budget: when an entry pushes the total over it, the entries
// used least recently leave first. Not thread-safe; the owner locks.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace quillmere::storage::text_index {

template <class Value>
class RecentlyUsed {
 public:
  explicit RecentlyUsed(size_t budget_bytes) : budget_(budget_bytes) {}

  // The entry, now the most recently used; null when absent.
  Value* find(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->value;
  }

  // Adds or replaces the entry as the most recently used, then drops the least recently
  // used others while the total exceeds the budget. The new entry always stays, even alone
  // over the budget.
  void put(const std::string& key, Value value, size_t bytes) {
    erase(key);
    order_.push_front({key, std::move(value), bytes});
    index_.emplace(key, order_.begin());
    bytes_ += bytes;
    trim();
  }

  void erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    bytes_ -= it->second->bytes;
    order_.erase(it->second);
    index_.erase(it);
  }

  void set_budget(size_t budget_bytes) {
    budget_ = budget_bytes;
    trim();
  }

  void clear() {
    order_.clear();
    index_.clear();
    bytes_ = 0;
  }

  size_t bytes() const { return bytes_; }
  size_t size() const { return index_.size(); }

  // `visit(key, value)` for every entry, most recently used first.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Entry& entry : order_) visit(entry.key, entry.value);
  }

 private:
  struct Entry {
    std::string key;
    Value value;
    size_t bytes;
  };

  void trim() {
    while (bytes_ > budget_ && order_.size() > 1) {
      const Entry& last = order_.back();
      bytes_ -= last.bytes;
      index_.erase(last.key);
      order_.pop_back();
    }
  }

  size_t budget_;
  size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

}  // namespace quillmere::storage::text_index
