// TEMPORARY stand-in until the dictionary segmenter lands: splits at white space and
// punctuation only, so that retrieval compiles and its tests run. Replaced at merge.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::text {

// The words of `text`, in order, joined by single blanks.
std::string segment_words(std::string_view text);

}  // namespace quillmere::text
