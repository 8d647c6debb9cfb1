#include "storage/text_index/analyser.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "text/utf8.hpp"

namespace quillmere::storage::text_index {
namespace {

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string lower_case(std::string_view token) {
  bool ascii = true;
  for (unsigned char c : token) ascii = ascii && c < 0x80;
  std::string out;
  if (ascii) {
    out.assign(token);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString::fromUTF8(icu::StringPiece(token.data(), static_cast<int32_t>(token.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::vector<AnalysedToken> cut(std::string_view text, size_t max_bytes) {
  std::vector<AnalysedToken> tokens;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  auto flush = [&](size_t end) {
    if (start != std::string_view::npos && end - start <= max_bytes) {
      tokens.push_back({lower_case(text.substr(start, end - start)), start, end});
    }
    start = std::string_view::npos;
  };
  while (pos < text.size()) {
    size_t here = pos;
    if (is_alphanumeric(text::utf8::next(text, pos))) {
      if (start == std::string_view::npos) start = here;
    } else {
      flush(here);
    }
  }
  flush(text.size());
  return tokens;
}

}  // namespace

std::vector<AnalysedToken> analyse(std::string_view text) {
  return cut(text, kMaxTermBytes);
}

std::vector<AnalysedToken> reanalyse_terms(std::string_view text) {
  return cut(text, std::string_view::npos);
}

}  // namespace quillmere::storage::text_index
