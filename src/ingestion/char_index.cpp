/*
 * Decodes the text once, keeping only a view of its bytes, so the text must outlive the index.
 */
#include "ingestion/char_index.hpp"

#include "text/utf8.hpp"

namespace quillmere::ingestion {

CharIndex::CharIndex(std::string_view text) : text_(text) {
  chars_.reserve(text.size());
  byte_offsets_.reserve(text.size() + 1);
  for (size_t pos = 0; pos < text.size();) {
    byte_offsets_.push_back(pos);
    chars_.push_back(text::utf8::next(text, pos));
  }
  // The extra end offset lets `slice` accept `end == size()`: "aé" has offsets 0, 1, 3, so
  // slice(1, 2) takes two bytes.
  byte_offsets_.push_back(text.size());
}

std::string_view CharIndex::slice(size_t begin, size_t end) const {
  return text_.substr(byte_offsets_[begin], byte_offsets_[end] - byte_offsets_[begin]);
}

}  // namespace quillmere::ingestion
