// The simple key-value block that may open a note between two "---" lines. Only tags,
// knowledge stage, expiry and importance are read; every problem becomes a warning and
// the note is still ingested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enums.hpp"

namespace quillmere::ingestion::frontmatter {

struct FrontMatter {
  std::vector<std::string> tags;  // ascending byte order, no duplicates
  std::optional<domain::KnowledgeStage> knowledge_stage;
  std::optional<int64_t> importance;     // 1 to 5 when present
  std::optional<std::string> expire_at;  // as written, unquoted
  std::vector<std::string> warnings;
  std::string body;  // the text after the block, byte-order mark removed
  // Characters of the given text before `body`; a byte-order mark counts as one.
  size_t body_start_char = 0;
};

// Never fails. `text` is the note as read from the file, byte-order mark included.
FrontMatter parse(std::string_view text);

// Trims, removes one matching pair of outer double or single quotes, trims again.
std::string unquote(std::string_view value);

}  // namespace quillmere::ingestion::frontmatter
