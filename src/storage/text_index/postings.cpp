#include "storage/text_index/postings.hpp"

namespace quillmere::storage::text_index {

size_t position_from(const std::vector<int64_t>& rowids, size_t from, int64_t rowid) {
  if (from < rowids.size() && rowids[from] <= rowid) {
    const uint64_t apart = static_cast<uint64_t>(rowid) - static_cast<uint64_t>(rowids[from]);
    if (apart < rowids.size() - from && rowids[from + apart] == rowid) return from + apart;
  }
  return first_not_below(std::span<const int64_t>(rowids), from, rowid);
}

size_t PhraseRows::memory_bytes() const {
  size_t bytes = rows.capacity() * sizeof(uint32_t);
  for (const Field& field : fields) {
    bytes += (field.rows.capacity() + field.counts.capacity() + field.earlier.capacity()) *
                 sizeof(uint32_t) +
             field.bits.capacity() * sizeof(uint64_t);
  }
  return bytes;
}

}  // namespace quillmere::storage::text_index
