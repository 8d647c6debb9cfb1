// Reading the lines between the delimiters of a front matter block into a FrontMatter.
#pragma once

#include <string_view>
#include <vector>

#include "ingestion/frontmatter/frontmatter.hpp"

namespace quillmere::ingestion::frontmatter {

// Sets tags, stage, importance and expiry from `lines` and appends warnings.
void read_block_lines(const std::vector<std::string_view>& lines, FrontMatter& out);

}  // namespace quillmere::ingestion::frontmatter
