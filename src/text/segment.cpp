// TEMPORARY stand-in (see segment.hpp): no dictionary, no Chinese word boundaries.
#include "text/segment.hpp"

#include <unicode/uchar.h>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::text {

std::string segment_words(std::string_view text) {
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = utf8::next(text, pos);
    if (is_white_space(cp) || u_ispunct(static_cast<UChar32>(cp))) {
      flush();
    } else {
      utf8::append(word, cp);
    }
  }
  flush();
  return out;
}

}  // namespace quillmere::text
