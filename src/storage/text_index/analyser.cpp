#include "storage/text_index/analyser.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::storage::text_index {
namespace {

using text::is_word_character;

std::vector<AnalysedToken> cut(std::string_view text, size_t max_bytes) {
  std::vector<AnalysedToken> tokens;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  auto flush = [&](size_t end) {
    if (start != std::string_view::npos && end - start <= max_bytes) {
      tokens.push_back({text::lowercase(text.substr(start, end - start)), start, end});
    }
    start = std::string_view::npos;
  };
  while (pos < text.size()) {
    size_t here = pos;
    if (is_word_character(text::utf8::next(text, pos))) {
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
