/*
 * Decodes, encodes, checks and cuts UTF-8. Repairing, counting and cutting by characters all step
 * through the text with next, which moves `pos` forward by at least one byte per call, so their
 * loops end on any input. is_valid applies the same rules in a faster form of its own, so a change
 * to what next accepts has to be made there too.
 */
#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quillmere::text::utf8 {

// `pos` must be less than s.size(), as the first byte is read unchecked.
char32_t next(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t need;
  char32_t cp;
  // Limits for the first continuation byte only. The narrower ones below shut out overlong forms
  // (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or anything from F5 up is consumed alone.
    ++pos;
    return kReplacement;
  }
  size_t i = pos + 1;
  for (size_t k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return kReplacement;
    }
    unsigned char b = byte(i);
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not consumed, since it may start a character: E2 82 41 gives one
      // kReplacement, then "A".
      pos = i;
      return kReplacement;
    }
    // E2 82 AC builds up as 0x02, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9: the upper bits 3 go into the lead byte, the lower six (0x29) into the
    // next.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

bool is_valid(std::string_view s) {
  // The same acceptance as decoding with next(), without building code points: row reads
  // check every stored text this way.
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const size_t size = s.size();
  size_t pos = 0;
  while (pos < size) {
    const unsigned char b0 = bytes[pos];
    if (b0 < 0x80) {
      ++pos;
      // Skips eight ASCII bytes at a time; the mask tests the high bit of each. memcpy is used
      // because `pos` need not be aligned. On a hit `pos` stays at the start of the word, and the
      // outer loop goes on from there.
      for (std::uint64_t word; pos + 8 <= size; pos += 8) {
        std::memcpy(&word, bytes + pos, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
      }
      continue;
    }
    // Most non-ASCII text is three-byte characters whose second byte may be any continuation.
    if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && size - pos > 2 &&
        (bytes[pos + 1] & 0xC0) == 0x80 && (bytes[pos + 2] & 0xC0) == 0x80) {
      pos += 3;
      continue;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The length test comes first so that a sequence cut off by the end of the text is refused
    // before its missing bytes are read.
    if (size - pos <= need || bytes[pos + 1] < lo || bytes[pos + 1] > hi) return false;
    for (size_t k = 2; k <= need; ++k)
      if ((bytes[pos + k] & 0xC0) != 0x80) return false;
    pos += need + 1;
  }
  return true;
}

std::string to_valid_lossy(std::string_view s) {
  if (is_valid(s)) return std::string(s);
  std::string out;
  // A lone bad byte grows to three bytes, so the spare eight cover four of them.
  out.reserve(s.size() + 8);
  for (size_t pos = 0; pos < s.size();) append(out, next(s, pos));
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  // A broken sequence counts as one character for each replacement next returns.
  for (size_t pos = 0; pos < s.size(); ++n) next(s, pos);
  return n;
}

size_t byte_offset_of_char(std::string_view s, size_t chars) {
  size_t pos = 0;
  for (size_t n = 0; n < chars && pos < s.size(); ++n) next(s, pos);
  return pos;
}

std::string_view leading_chars(std::string_view s, size_t chars) {
  return s.substr(0, byte_offset_of_char(s, chars));
}

std::string_view leading_bytes(std::string_view s, size_t bytes) {
  if (s.size() <= bytes) return s;
  // For "a" followed by E2 82 AC and a limit of 3, the cut moves from 3 to 1 and leaves "a".
  size_t cut = bytes;
  // Back off over continuation bytes to the lead byte, which then starts the cut-off part.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace quillmere::text::utf8
