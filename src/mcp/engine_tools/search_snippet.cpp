/*
 * Cuts the text first and then flattens it.
 */
#include "mcp/engine_tools/search_snippet.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {

std::string one_line_snippet(std::string_view text, uint64_t chars) {
  std::string snippet(text::utf8::leading_chars(text, static_cast<size_t>(chars)));
  // Replacing bytes is enough, since a line feed byte never occurs inside a longer UTF-8 sequence.
  std::replace(snippet.begin(), snippet.end(), '\n', ' ');
  return snippet;
}

}  // namespace quillmere::mcp::engine_tools
