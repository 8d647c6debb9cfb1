// The vector table: one embedding per indexed chunk in the table "chunks" of a store in
// its own folder, searched by squared Euclidean distance ("_distance"), exactly below
// the approximate-index threshold and through an IVF-PQ index above it.
//
// A `VectorStore` is a handle: copies share one connection and one in-process copy of
// the table. Writes come from one writer at a time (the engine's write lock); searches
// and counts may run beside them, in this process or in another on the same folder, and
// always see the table either before or after a write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace quillmere::storage::vectors {

struct VectorHit {
  std::string chunk_id;
  float distance;  // squared Euclidean; 2 - 2*cos for unit vectors
};

// A columnar batch of the table's schema: `chunk_ids[i]` owns the `dim` values of
// `values` starting at i * dim.
struct VectorBatch {
  std::vector<std::string> chunk_ids;
  std::vector<float> values;
  int32_t dim = 0;

  size_t num_rows() const { return chunk_ids.size(); }
};

class VectorStore {
 public:
  // Creates the parent folder and connects to the store in `path` (creating the folder
  // and the database file); the table itself appears with the first `add_rows`.
  static Result<VectorStore> open(const std::filesystem::path& path, uint64_t dim);

  int32_t dim() const;
  const std::filesystem::path& path() const;

  Result<std::vector<std::string>> table_names() const;
  Result<bool> table_exists() const;
  // 0 when the table does not exist.
  Result<uint64_t> count_rows() const;

  // Removes every row whose chunk id is listed.
  Result<void> delete_chunks(std::span<const std::string> ids) const;
  // Appends one row per pair, creating the table on the first call.
  Result<void> add_rows(std::span<const std::string> ids,
                        std::span<const std::vector<float>> vectors) const;

  // Reads the table and its approximate index into memory now rather than at the first
  // search, which meanwhile waits for it.
  Result<void> load() const;

  // At most `limit` hits, nearest first; empty when the table does not exist.
  Result<std::vector<VectorHit>> search(std::span<const float> query_vector, size_t limit) const;

  // Builds the approximate index over all rows when `row_count` reaches the larger of
  // `min_rows` and 256; returns what happened ("created", "skipped (...)",
  // "creation failed (...)").
  Result<std::string> ensure_ann_index(uint64_t row_count, uint64_t min_rows) const;

  struct State;

 private:
  explicit VectorStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Checks every vector's width (the first wrong one is an Invalid error naming its
// position) and lays the pairs out as one batch.
Result<VectorBatch> build_batch(const VectorStore& store, std::span<const std::string> ids,
                                std::span<const std::vector<float>> vectors);

}  // namespace quillmere::storage::vectors
