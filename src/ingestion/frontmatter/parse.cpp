/*
 * Separates a note into its front matter and its body. parse drops a byte-order mark, splits the
 * rest into lines, and looks for an opening delimiter on the first line and the nearest closing
 * one after it. The lines between go to read_block_lines, and the text after the closing line
 * becomes the body. Without a complete pair of delimiters the whole text is the body. Line records
 * hold views into the input, so they serve only during the call.
 */
#include <algorithm>

#include "ingestion/frontmatter/block_lines.hpp"
#include "ingestion/frontmatter/frontmatter.hpp"
#include "ingestion/trim_edges.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::ingestion::frontmatter {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct Line {
  size_t offset;          // byte offset of the line in the text
  size_t next;            // byte offset just past its line feed (or the text's end)
  std::string_view text;  // without the line feed and a carriage return before it
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t offset = 0;
  while (offset < text.size()) {
    size_t feed = text.find('\n', offset);
    size_t end = feed == std::string_view::npos ? text.size() : feed;
    size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    std::string_view line = text.substr(offset, end - offset);
    // Only a carriage return before a line feed belongs to the line ending; one at the very end of
    // the text is kept.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back({offset, next, line});
    offset = next;
  }
  return lines;
}

bool is_delimiter(std::string_view line, bool closing) {
  std::string_view s = trim_end(line);
  // "..." may close a block but not open one.
  return s == "---" || (closing && s == "...");
}

}  // namespace

std::string unquote(std::string_view value) {
  std::string_view s = text::trim(value);
  // With fewer than two characters, a single quote mark would match itself as both ends.
  if (s.size() >= 2 &&
      ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\'')))
    s = text::trim(s.substr(1, s.size() - 2));
  return std::string(s);
}

FrontMatter parse(std::string_view text) {
  FrontMatter fm;
  size_t bom_chars = 0;
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
    bom_chars = 1;
  }
  std::vector<Line> lines = split_lines(text);
  if (lines.empty()) return fm;  // nothing but a byte-order mark, or nothing at all
  // Set before the early returns below, where the body starts right after the mark.
  fm.body_start_char = bom_chars;
  if (!is_delimiter(lines.front().text, false)) {
    fm.body = std::string(text);
    return fm;
  }
  auto closing = std::find_if(lines.begin() + 1, lines.end(),
                              [](const Line& l) { return is_delimiter(l.text, true); });
  if (closing == lines.end()) {
    fm.warnings.push_back("front matter was not closed; treated as no metadata");
    fm.body = std::string(text);
    return fm;
  }
  std::vector<std::string_view> block;
  for (auto it = lines.begin() + 1; it != closing; ++it) block.push_back(it->text);
  read_block_lines(block, fm);
  size_t body_offset = closing->next;
  fm.body = std::string(text.substr(body_offset));
  // Offsets count characters, while body_offset counts bytes. For a byte-order mark and "---",
  // "tags: a", "---", each with its line feed, this is 1 + 4 + 8 + 4 = 17.
  fm.body_start_char = bom_chars + text::utf8::char_count(text.substr(0, body_offset));
  return fm;
}

}  // namespace quillmere::ingestion::frontmatter
