/*
 * Cuts a body at its headings in one forward pass. Each line goes through the fence tracker and
 * then parse_heading; an accepted heading closes the running section and starts the next at its
 * own line. A stack of the headings still open supplies the path.
 */
#include "ingestion/chunker/sections.hpp"

#include <utility>

#include "ingestion/heading_text.hpp"
#include "text/utf8.hpp"

namespace quillmere::ingestion::chunker {
namespace {

size_t count_sentence_ends(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = text::utf8::next(text, pos);
    // Only these three full-width marks count, so an ASCII text such as "a. b? c!" gives 0.
    if (cp == U'\u3002' || cp == U'\uFF1F' || cp == U'\uFF01') ++n;
  }
  return n;
}

std::string join_path(const std::vector<std::pair<size_t, std::string>>& stack) {
  std::string path;
  for (const auto& [level, text] : stack) {
    if (!path.empty()) path += " > ";
    path += text;
  }
  return path;
}

}  // namespace

std::optional<Heading> parse_heading(std::string_view line, size_t heading_max_chars) {
  HashRun run = leading_hashes(line);
  if (run.hashes < 1 || run.hashes > 6 || !run.rest.starts_with(' ')) return std::nullopt;
  std::string_view text = clean_heading_text(run.rest);
  if (text.empty() || text::utf8::char_count(text) > heading_max_chars ||
      looks_like_code_marks(text) || count_sentence_ends(text) > 2)
    return std::nullopt;
  return Heading{run.hashes, text};
}

std::vector<Section> split_sections(const CharIndex& body, size_t heading_max_chars) {
  std::vector<Section> sections;
  std::vector<std::pair<size_t, std::string>> stack;
  Section current;
  CodeFences fences;
  auto on_line = [&](size_t line_start, size_t line_end) {
    if (line_end > line_start && body[line_end - 1] == U'\r') --line_end;
    const std::string_view line = body.slice(line_start, line_end);
    // Must see the lines in order, since an open fence is carried from one to the next; "# x"
    // inside a fence stops here.
    if (fences.in_code(line)) return;
    auto heading = parse_heading(line, heading_max_chars);
    if (!heading) return;
    // The two are equal when the body opens with a heading; pushing then would add an empty
    // section.
    if (current.start < line_start) {
      current.end = line_start;
      sections.push_back(current);
    }
    while (!stack.empty() && stack.back().first >= heading->level) stack.pop_back();
    // Levels equal or deeper are gone by now: "# A", "## B", "## C" leaves A and C, path "A > C".
    stack.emplace_back(heading->level, std::string(heading->text));
    current.heading_path = join_path(stack);
    current.start = line_start;
  };
  size_t line_start = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != U'\n') continue;
    on_line(line_start, i);
    line_start = i + 1;
  }
  // A last line without a line feed was not handed over by the loop.
  if (line_start < body.size()) on_line(line_start, body.size());
  if (current.start < body.size()) {
    current.end = body.size();
    sections.push_back(std::move(current));
  }
  return sections;
}

}  // namespace quillmere::ingestion::chunker
