/*
 * Supplies the line-level tests for headings. The free functions keep no state and return views
 * into their argument, whereas CodeFences remembers the open fence and so must be given a note's
 * lines in order, one object per note.
 */
#include "ingestion/heading_text.hpp"

#include <algorithm>

#include "ingestion/trim_edges.hpp"
#include "text/unicode.hpp"

namespace quillmere::ingestion {

HashRun leading_hashes(std::string_view line) {
  std::string_view s = trim_start(line);
  size_t n = s.find_first_not_of('#');
  // A line of nothing but "#" leaves an empty rest.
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

bool CodeFences::in_code(std::string_view line) {
  const std::string_view s = trim_start(line);
  const char mark = s.empty() ? 0 : s.front();
  // A line made up wholly of the mark gives npos, which min turns into the line's length.
  const size_t run = mark == '`' || mark == '~' ? std::min(s.find_first_not_of(mark), s.size()) : 0;
  const std::string_view after = s.substr(run);
  if (fence_ != 0) {
    // A shorter run, the other mark or text after the run leaves the block open. The closing line
    // itself still counts as code.
    if (mark == fence_ && run >= fence_length_ && text::trim(after).empty()) fence_ = 0;
    return true;
  }
  // "```x```" on one line is inline code and opens nothing.
  if (run < 3 || (mark == '`' && after.find('`') != std::string_view::npos)) return false;
  fence_ = mark;
  fence_length_ = run;
  return true;
}

}  // namespace quillmere::ingestion
