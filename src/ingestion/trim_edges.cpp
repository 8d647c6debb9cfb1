/*
 * Both trims decode forward, one code point at a time, and return views into the caller's text.
 */
#include "ingestion/trim_edges.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::ingestion {

std::string_view trim_start(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t pos = begin;
    if (!text::is_white_space(text::utf8::next(s, pos))) break;
    begin = pos;
  }
  return s.substr(begin);
}

std::string_view trim_end(std::string_view s) {
  // End of the last character that is not white space: "a b " gives 3, blank text 0.
  size_t end = 0;
  for (size_t pos = 0; pos < s.size();) {
    if (!text::is_white_space(text::utf8::next(s, pos))) end = pos;
  }
  return s.substr(0, end);
}

}  // namespace quillmere::ingestion
