#include "mcp/engine_tools/note_text.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

// Characters that would end or break a quoted front-matter value: control characters,
// the two quote marks, the colon, and the Unicode line and paragraph separators.
bool replaced_in_tag(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '"' || cp == '\'' || cp == ':' ||
         cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::string clean_tag(std::string_view tag) {
  std::string out;
  out.reserve(tag.size());
  for (size_t pos = 0; pos < tag.size();) {
    const char32_t cp = text::utf8::next(tag, pos);
    text::utf8::append(out, replaced_in_tag(cp) ? U' ' : cp);
  }
  return std::string(text::trim(out));
}

std::string remember_note_text(std::string_view text, const std::vector<std::string>& tags,
                               const ClockReading& clock) {
  std::string note = "---\nknowledge_stage: raw\nsource: agent-mcp\ncreated_at: ";
  note += clock.local_text();
  note += "\n";
  if (!tags.empty()) {
    // One single-quoted item per line: with quotes and control characters cleaned away
    // the item needs no escape, and commas, brackets or "#" stay part of the tag.
    std::string items;
    for (const std::string& tag : tags) {
      const std::string cleaned = clean_tag(tag);
      if (!cleaned.empty()) items += "  - '" + cleaned + "'\n";
    }
    note += items.empty() ? "tags: []\n" : "tags:\n" + items;
  }
  note += "---\n\n";
  note += text::trim(text);
  note += "\n";
  return note;
}

std::string append_block(std::string_view marker, std::string_view text,
                         const ClockReading& clock) {
  std::string block = "\n\n<!-- mcp ";
  block += marker;
  block += " ";
  block += clock.local_text();
  block += " -->\n";
  block += text::trim(text);
  block += "\n";
  return block;
}

}  // namespace quillmere::mcp::engine_tools
