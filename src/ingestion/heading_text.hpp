// Rules shared by the chunker's headings and the note title: the "#" run that opens a
// Markdown heading line, the cleaning of its text, texts that look like code, and the fenced
// code blocks whose lines are never headings.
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

// Follows a note's fenced code blocks line by line. A line of three or more "`" or three or
// more "~" after its leading white space opens a block (a backtick fence's text after the
// run holds no backtick); a line of at least as many of the same character, with only white
// space after them, closes it. A block never closed runs to the end of the note.
class CodeFences {
 public:
  // Whether `line`, the next line of the note, is a fence line or lies inside a block.
  bool in_code(std::string_view line);

 private:
  char fence_ = 0;  // the open block's fence character, 0 outside any block
  size_t fence_length_ = 0;
};

}  // namespace quillmere::ingestion
