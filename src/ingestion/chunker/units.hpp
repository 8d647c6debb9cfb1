// The chunker's second cut: a section's paragraphs, and for paragraphs above the
// maximum, their sentences and budget-sized pieces, as packing units.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "ingestion/char_index.hpp"
#include "ingestion/chunker/chunker.hpp"

namespace quillmere::ingestion::chunker {

// Appends the units of the body's characters [start, end) in order.
void section_units(const CharIndex& body, size_t start, size_t end, size_t max_tokens,
                   std::vector<TextUnit>& units);

// split_by_token_budget over already decoded characters.
void split_chars_by_budget(std::u32string_view chars, size_t base_offset, size_t budget,
                           std::vector<TextUnit>& units);

}  // namespace quillmere::ingestion::chunker
