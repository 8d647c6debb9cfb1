// A text decoded into Unicode scalar values, with the byte offset of each one, so that
// character ranges can be measured and cut back out of the original bytes unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::ingestion {

class CharIndex {
 public:
  explicit CharIndex(std::string_view text);

  size_t size() const { return chars_.size(); }
  char32_t operator[](size_t i) const { return chars_[i]; }
  std::u32string_view chars() const { return chars_; }
  std::u32string_view chars(size_t begin, size_t end) const {
    return std::u32string_view(chars_).substr(begin, end - begin);
  }
  size_t byte_offset(size_t char_pos) const { return byte_offsets_[char_pos]; }
  // The original bytes of the characters [begin, end).
  std::string_view slice(size_t begin, size_t end) const;

 private:
  std::string_view text_;
  std::u32string chars_;
  std::vector<size_t> byte_offsets_;  // one per character, plus the text's end
};

}  // namespace quillmere::ingestion
