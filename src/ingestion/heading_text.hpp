// Rules shared by the chunker's headings and the note title: the "#" run that opens a
// Markdown heading line, the cleaning of its text, and texts that look like code.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmere::ingestion {

struct HashRun {
  size_t hashes = 0;      // "#" characters after the line's leading white space
  std::string_view rest;  // everything after them
};

HashRun leading_hashes(std::string_view line);

// Trims, strips runs of "*", "_", "`" and "~" from both ends, trims again.
std::string_view clean_heading_text(std::string_view text);

// Contains "```" or "~~~", or begins with "//", "/*" or "#".
bool looks_like_code_marks(std::string_view text);

}  // namespace quillmere::ingestion
