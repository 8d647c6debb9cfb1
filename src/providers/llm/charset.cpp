/*
 * Converts a response body to UTF-8 according to the charset named in its content type. The label
 * is extracted, mapped to the name web practice gives it and opened as an ICU converter, and the
 * text passes through UTF-16 on the way. Whatever fails along that path falls back to reading the
 * body as UTF-8 with bad bytes replaced.
 */
#include "providers/llm/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>
#include <vector>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::providers::llm {
namespace {

// Returns the label in lower case and without quotes, or empty when there is none: text/html;
// Charset="GBK" gives gbk.
std::string charset_label(std::string_view content_type) {
  const std::string lower = text::ascii_lowercase(content_type);
  size_t pos = 0;
  while ((pos = lower.find("charset", pos)) != std::string::npos) {
    size_t i = pos + 7;
    // Requires a separator before the word, so a parameter such as x-charset is not mistaken for
    // it.
    bool at_parameter_start =
        pos > 0 && (lower[pos - 1] == ';' || lower[pos - 1] == ' ' || lower[pos - 1] == '\t');
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    if (at_parameter_start && i < lower.size() && lower[i] == '=') {
      std::string_view value = std::string_view(lower).substr(i + 1);
      value = value.substr(0, value.find(';'));
      value = text::trim(value);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    // Resumes behind this occurrence, which also guarantees that the loop moves forward.
    pos = i;
  }
  return {};
}

// Labels whose meaning on the web differs from the converter's own name for them.
std::string web_encoding_name(const std::string& label) {
  static constexpr std::array<std::string_view, 12> kWindows1252 = {
      "ascii", "us-ascii", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1",
      "l1",    "cp1252",   "cp819",      "ibm819",    "x-cp1252",   "csisolatin1"};
  static constexpr std::array<std::string_view, 5> kGbk = {"gb2312", "gb_2312", "x-gbk", "chinese",
                                                           "csgb2312"};
  for (auto name : kWindows1252)
    if (label == name) return "windows-1252";
  for (auto name : kGbk)
    if (label == name) return "gbk";
  return label;
}

bool is_utf8_label(const std::string& label) {
  // No label counts as UTF-8.
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

}  // namespace

std::string decode_body(std::string_view body, std::string_view content_type) {
  const std::string label = charset_label(content_type);
  if (is_utf8_label(label)) return text::utf8::to_valid_lossy(body);

  UErrorCode status = U_ZERO_ERROR;
  // The smart pointer closes the converter on each return path.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(
      ucnv_open(web_encoding_name(label).c_str(), &status), &ucnv_close);
  if (U_FAILURE(status) || !converter) return text::utf8::to_valid_lossy(body);

  // Room for two UTF-16 units per input byte plus the terminator.
  std::vector<UChar> utf16(body.size() * 2 + 1);
  status = U_ZERO_ERROR;
  int32_t units = ucnv_toUChars(converter.get(), utf16.data(), static_cast<int32_t>(utf16.size()),
                                body.data(), static_cast<int32_t>(body.size()), &status);
  if (U_FAILURE(status)) return text::utf8::to_valid_lossy(body);

  // A UTF-16 unit takes at most three bytes in UTF-8, and a surrogate pair takes four for its two
  // units, so this size suffices with the terminator.
  std::string out(static_cast<size_t>(units) * 3 + 1, '\0');
  int32_t length = 0;
  status = U_ZERO_ERROR;
  // Unpaired surrogates become U+FFFD instead of failing the conversion.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(), units,
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return text::utf8::to_valid_lossy(body);
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace quillmere::providers::llm
