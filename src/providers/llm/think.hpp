// Removal of the model's reasoning ("think blocks") from answer text, both on a whole
// text and incrementally on streamed deltas.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::providers::llm {

// Removes every block from "<think" through the first ">" after the next "</think"; an
// unclosed block is dropped to the end. Tags match byte-exactly and case-sensitively. The
// result is trimmed of Unicode white space.
std::string strip_think(std::string_view text);

// Lets only the text outside think blocks through, across any split of the input into
// deltas. Holds back at most 5 bytes outside a block (a possible "<think") and, inside a
// block, at most 6 bytes until "</think" appears.
class ThinkFilter {
 public:
  // The visible text this delta releases (possibly empty).
  std::string push(std::string_view delta);

  bool in_think() const { return in_think_; }

 private:
  std::string pending_;
  bool in_think_ = false;
};

}  // namespace quillmere::providers::llm
