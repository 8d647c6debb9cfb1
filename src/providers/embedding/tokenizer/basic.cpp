/*
 * Splits UTF-8 text into the words that WordPiece later cuts into pieces, in one pass over the
 * code points. Characters gather in a buffer until white space, punctuation or a CJK ideograph
 * ends the word, and the last two are then passed on as words of their own. Non-ASCII characters
 * may first go through ICU for lower-casing and accent removal, and what comes back is classified
 * again.
 */
#include "providers/embedding/tokenizer/basic.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "text/utf8.hpp"

namespace quillmere::providers::embedding::tokenizer {
namespace {

bool is_bert_whitespace(char32_t cp) {
  // These four are the only ASCII white space; other ASCII controls, such as the vertical tab,
  // fall to the control class instead.
  if (cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r') return true;
  if (cp < 0x80) return false;
  return u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR;
}

// Every "Other" category (control, format, surrogate, private use, unassigned).
bool is_bert_control(char32_t cp) {
  // Unicode files these three under control characters, but here they separate words; dropping
  // them in the clean-up would join their neighbours.
  if (cp == '\t' || cp == '\n' || cp == '\r') return false;
  if (cp < 0x80) return cp < 0x20 || cp == 0x7F;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

// Appends the lower-cased and/or accent-stripped form of a non-ASCII character.
void append_normalized(char32_t cp, const BasicOptions& options, std::u32string& out) {
  icu::UnicodeString form(static_cast<UChar32>(cp));
  // The root locale keeps the result independent of the machine's language settings.
  if (options.lowercase) form.toLower(icu::Locale::getRoot());
  if (options.strip_accents) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) {
      // Decomposition splits é into e and U+0301, and the loop below drops the mark. If it fails,
      // the character stays as it was.
      icu::UnicodeString decomposed = nfd->normalize(form, status);
      if (U_SUCCESS(status)) form = decomposed;
    }
  }
  for (int32_t i = 0; i < form.length();) {
    const UChar32 c = form.char32At(i);
    // Advances by one or two UTF-16 units, so a surrogate pair is read as one character.
    i += U16_LENGTH(c);
    if (options.strip_accents && u_charType(c) == U_NON_SPACING_MARK) continue;
    out.push_back(static_cast<char32_t>(c));
  }
}

}  // namespace

bool is_cjk_ideograph(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2B73F) ||
         (cp >= 0x2B740 && cp <= 0x2B81F) || (cp >= 0x2B820 && cp <= 0x2CEAF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}

bool is_bert_punctuation(char32_t cp) {
  // Covers all ASCII signs, including ones like $ and + that Unicode classes as symbols, not
  // punctuation.
  if ((cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) || (cp >= 91 && cp <= 96) ||
      (cp >= 123 && cp <= 126))
    return true;
  if (cp < 0x80) return false;
  const uint32_t mask = U_GC_P_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & mask) != 0;
}

// With the default options "Hé, 世界" yields "he", ",", "世" and "界".
void basic_tokenize(std::string_view text, const BasicOptions& options,
                    const std::function<void(std::string_view)>& word) {
  std::string current;
  std::string single;
  std::u32string normalized;
  auto flush = [&] {
    if (current.empty()) return;
    word(current);
    current.clear();
  };
  auto emit_alone = [&](char32_t cp) {
    // The pending word goes out first, which keeps the words in text order.
    flush();
    single.clear();
    text::utf8::append(single, cp);
    word(single);
  };
  auto add = [&](char32_t cp) {
    if (is_bert_punctuation(cp)) {
      emit_alone(cp);
    } else if (is_bert_whitespace(cp)) {
      flush();
    } else {
      text::utf8::append(current, cp);
    }
  };

  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = text::utf8::next(text, pos);
    // A dropped character does not end the word: "a", a NUL and "b" come out as "ab".
    if (options.clean_text && (cp == 0 || cp == text::utf8::kReplacement || is_bert_control(cp)))
      continue;
    if (is_bert_whitespace(cp)) {
      flush();
    } else if (options.split_cjk && is_cjk_ideograph(cp)) {
      emit_alone(cp);
    } else if (cp < 0x80) {
      add(options.lowercase && cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
    } else if (!options.lowercase && !options.strip_accents) {
      add(cp);
    } else {
      normalized.clear();
      append_normalized(cp, options, normalized);
      // One character can become several or change class: U+037E decomposes to ";", which must
      // then stand alone.
      for (char32_t c : normalized) add(c);
    }
  }
  flush();
}

}  // namespace quillmere::providers::embedding::tokenizer
