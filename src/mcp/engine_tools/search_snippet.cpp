#include "mcp/engine_tools/search_snippet.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {

std::string_view leading_chars(std::string_view text, uint64_t chars) {
  return text.substr(0, text::utf8::byte_offset_of_char(text, static_cast<size_t>(chars)));
}

std::string one_line_snippet(std::string_view text, uint64_t chars) {
  std::string snippet(leading_chars(text, chars));
  std::replace(snippet.begin(), snippet.end(), '\n', ' ');
  return snippet;
}

}  // namespace quillmere::mcp::engine_tools
