// The chunker's first cut: the body split at accepted Markdown headings into sections,
// each carrying the heading path it lies under.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingestion/char_index.hpp"

namespace quillmere::ingestion::chunker {

struct Heading {
  size_t level = 0;
  std::string_view text;
};

// A line (without its line feed) that opens with 1 to 6 "#" and a blank, whose cleaned
// text is not empty, not too long, not code-like and not a run of several sentences.
std::optional<Heading> parse_heading(std::string_view line, size_t heading_max_chars);

struct Section {
  std::optional<std::string> heading_path;
  size_t start = 0;
  size_t end = 0;
};

// Sections in body order, covering the body without gaps; none of them empty.
std::vector<Section> split_sections(const CharIndex& body, size_t heading_max_chars);

}  // namespace quillmere::ingestion::chunker
