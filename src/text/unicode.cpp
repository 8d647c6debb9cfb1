/*
 * Classifies characters and finds text boundaries, using ICU where plain range checks are not
 * enough. word_boundaries and leading_clusters share the helper boundaries, which converts UTF-8
 * to UTF-16 for ICU and maps the offsets found back to bytes. The break iterators behind it are
 * kept per thread and reused between calls; if one cannot be created, the whole text counts as a
 * single piece.
 */
#include "text/unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include <spdlog/spdlog.h>

#include "text/utf8.hpp"

namespace quillmere::text {

namespace {

enum class BreakKind { Word, Character };

// This thread's breaker of each kind (a breaker is not shared between threads); null when
// the library's data cannot be loaded.
icu::BreakIterator* breaker(BreakKind kind) {
  auto create = [](BreakKind kind) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        kind == BreakKind::Word
            ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
            : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      spdlog::error("the Unicode {} breaker could not be created: {}",
                    kind == BreakKind::Word ? "word" : "character", u_errorName(status));
      created.reset();
    }
    return created;
  };
  // Both breakers are created on a thread's first call, whichever kind it asks for. A failure
  // stays null for that thread and is not tried again.
  thread_local std::unique_ptr<icu::BreakIterator> word = create(BreakKind::Word);
  thread_local std::unique_ptr<icu::BreakIterator> character = create(BreakKind::Character);
  return kind == BreakKind::Word ? word.get() : character.get();
}

// The boundaries after the first one (offset 0) as byte offsets in `s`, ascending, ending
// with s.size().
std::vector<size_t> boundaries(BreakKind kind, std::string_view s) {
  icu::BreakIterator* it = breaker(kind);
  if (!it) return {s.size()};
  icu::UnicodeString units;
  std::vector<size_t> byte_at;  // the byte offset of each UTF-16 unit
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    units.append(static_cast<UChar32>(utf8::next(s, pos)));
    // A character above U+FFFF takes two units, and both get the offset of its first byte. "a",
    // U+1F600, "b" gives 0, 1, 1, 5, and the push below adds 6 for the end.
    byte_at.resize(static_cast<size_t>(units.length()), start);
  }
  byte_at.push_back(s.size());
  it->setText(units);
  std::vector<size_t> out;
  it->first();
  for (int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next())
    out.push_back(byte_at[static_cast<size_t>(at)]);
  it->setText(icu::UnicodeString());  // drops its alias of `units`
  // Keeps the promised last entry even when the loop adds nothing: an empty `s` yields {0}.
  if (out.empty() || out.back() != s.size()) out.push_back(s.size());
  return out;
}

}  // namespace

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t pos = begin;
    if (!is_white_space(utf8::next(s, pos))) break;
    begin = pos;
  }
  // Decoding runs forward only, so `end` moves past each character that is not white space and
  // stays after the last one. "  a b " gives begin 2 and end 5.
  size_t end = begin;
  for (size_t pos = begin; pos < s.size();) {
    if (!is_white_space(utf8::next(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_blank(std::string_view s) {
  return trim(s).empty();
}

std::string lowercase(std::string_view s) {
  // ASCII needs no ICU, as the root locale lower-cases it the same way. Other text can change its
  // length: U+0130 (two bytes) becomes "i" and U+0307 (three bytes), so offsets into `s` do not
  // carry over.
  if (std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; }))
    return ascii_lowercase(s);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_alphabetic(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  return is_alphabetic(cp) || (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0;
}

std::vector<size_t> word_boundaries(std::string_view s) {
  return boundaries(BreakKind::Word, s);
}

std::string_view leading_clusters(std::string_view s, size_t max_chars) {
  const size_t cut = utf8::byte_offset_of_char(s, max_chars);
  if (cut == s.size()) return s;
  // Whether a cluster ends at the cut depends on the character after it, not on later ones.
  const size_t after = utf8::byte_offset_of_char(s.substr(cut), 1) + cut;
  // For "e", U+0301, "x" and max_chars 1, cut is 1 and the only boundary is 3, so the result is
  // empty; with max_chars 2, cut is 3 and both leading characters are kept. Without a breaker the
  // single boundary lies past the cut, which also gives an empty result.
  size_t end = 0;
  for (size_t boundary : boundaries(BreakKind::Character, s.substr(0, after))) {
    if (boundary > cut) break;
    end = boundary;
  }
  return s.substr(0, end);
}

bool is_combining_mark(char32_t cp) {
  // No code point below U+0300 has category Mn or Mc, so common text skips the lookup.
  if (cp < 0x300) return false;
  if ((cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF)) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_MN_MASK | U_GC_MC_MASK)) != 0;
}

bool is_word_character(char32_t cp) {
  return is_alphanumeric(cp) || is_combining_mark(cp);
}

}  // namespace quillmere::text
