// The small notes of tests/data/multilingual: a few sentences each in scripts other than
// Chinese and ASCII.
#pragma once

#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace quillmere::testing {

inline constexpr const char* kNoteLanguages[] = {"ar", "de", "el", "he", "hi", "ko", "ru", "th"};

// The text of `<language>.md`.
inline std::string multilingual_note(std::string_view language) {
  return read_file(std::string(QUILLMERE_TEST_DATA_DIR) + "/multilingual/" + std::string(language) +
                   ".md");
}

}  // namespace quillmere::testing
