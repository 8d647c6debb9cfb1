/*
 * Recognises Han and kana characters by code point and builds run splitting, bigrams and blank
 * removal on that one test. The functions step through UTF-8 with `utf8::next`, which moves the
 * position past each character, so cuts fall on character boundaries.
 */
#include "text/char_bigrams.hpp"

#include <optional>

#include "text/utf8.hpp"

namespace quillmere::text {

bool is_han_or_kana(char32_t cp) {
  return (cp >= 0x3040 && cp <= 0x309F) ||  // hiragana
         (cp >= 0x30A0 && cp <= 0x30FF) ||  // katakana, the prolonged sound mark
         (cp >= 0x31F0 && cp <= 0x31FF) ||  // katakana phonetic extensions
         (cp >= 0x3400 && cp <= 0x4DBF) ||  // Han extension A
         (cp >= 0x4E00 && cp <= 0x9FFF) ||  // Han
         (cp >= 0xF900 && cp <= 0xFAFF) ||  // Han compatibility
         (cp >= 0xFF66 && cp <= 0xFF9F) ||  // half-width katakana
         (cp >= 0x20000 && cp <= 0x3FFFF);  // Han supplementary planes
}

std::vector<std::string_view> han_kana_runs(std::string_view text) {
  std::vector<std::string_view> runs;
  std::optional<size_t> start;
  for (size_t pos = 0; pos < text.size();) {
    const size_t here = pos;
    if (is_han_or_kana(utf8::next(text, pos))) {
      if (!start) start = here;
    } else if (start) {
      // The views point into `text`, so they are valid only as long as its storage is.
      runs.push_back(text.substr(*start, here - *start));
      start.reset();
    }
  }
  if (start) runs.push_back(text.substr(*start));
  return runs;
}

std::vector<CharBigram> segmented_bigrams(std::string_view segmented) {
  constexpr size_t kNone = std::string_view::npos;
  std::vector<CharBigram> bigrams;
  // The byte range of the last Han or kana character while the next one may still join it.
  size_t last_begin = kNone, last_end = 0;
  bool blank_after_last = false;
  for (size_t pos = 0; pos < segmented.size();) {
    const size_t here = pos;
    const char32_t cp = utf8::next(segmented, pos);
    if (is_han_or_kana(cp)) {
      if (last_begin != kNone) {
        // For "日本 語" this yields "日本" at bytes 0 to 6 and "本語" at 3 to 10: the text omits the
        // blank, while the byte range spans it.
        std::string pair(segmented.substr(last_begin, last_end - last_begin));
        pair += segmented.substr(here, pos - here);
        bigrams.push_back({std::move(pair), last_begin, pos});
      }
      last_begin = here;
      last_end = pos;
      blank_after_last = false;
    } else if (cp == U' ' && last_begin != kNone && !blank_after_last) {
      blank_after_last = true;
    } else {
      // Any other character, or a second blank in a row, breaks the pairing, so the next Han or
      // kana character starts afresh.
      last_begin = kNone;
    }
  }
  return bigrams;
}

std::string join_segmented_runs(std::string_view segmented) {
  std::string joined;
  joined.reserve(segmented.size());
  bool after_run = false;  // the last character kept was Han or kana
  for (size_t pos = 0; pos < segmented.size();) {
    const size_t here = pos;
    const char32_t cp = utf8::next(segmented, pos);
    // A blank is dropped only directly between two such characters. Of two blanks in a row both
    // stay: the first is followed by a blank, and keeping it clears `after_run`.
    if (cp == U' ' && after_run && pos < segmented.size()) {
      size_t next = pos;
      if (is_han_or_kana(utf8::next(segmented, next))) continue;
    }
    after_run = is_han_or_kana(cp);
    joined += segmented.substr(here, pos - here);
  }
  return joined;
}

}  // namespace quillmere::text
