#include "ingestion/heading_text.hpp"

#include "ingestion/trim_edges.hpp"
#include "text/unicode.hpp"

namespace quillmere::ingestion {

HashRun leading_hashes(std::string_view line) {
  std::string_view s = trim_start(line);
  size_t n = s.find_first_not_of('#');
  if (n == std::string_view::npos) n = s.size();
  return {n, s.substr(n)};
}

std::string_view clean_heading_text(std::string_view text) {
  constexpr std::string_view kMarks = "*_`~";
  std::string_view s = text::trim(text);
  size_t begin = s.find_first_not_of(kMarks);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kMarks);
  return text::trim(s.substr(begin, end + 1 - begin));
}

bool looks_like_code_marks(std::string_view text) {
  return text.find("```") != std::string_view::npos || text.find("~~~") != std::string_view::npos ||
         text.starts_with("//") || text.starts_with("/*") || text.starts_with("#");
}

}  // namespace quillmere::ingestion
