// The built-in glossary: user terms that the notes express differently. A question using one
// of them is searched with the notes' terms added, and the model gets a hint on the meaning.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::prompt {

struct GlossaryHint {
  std::string query;                     // the text to search with
  std::optional<std::string_view> hint;  // a fixed text for the user message, when a rule applied
};

GlossaryHint glossary_hint(std::string_view question);

}  // namespace quillmere::prompt
