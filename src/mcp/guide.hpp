// The agent guide served as the resource quillmere://guide.
#pragma once

#include <string_view>

namespace quillmere::mcp {

// The whole Markdown text (Chinese), constant.
std::string_view agent_guide();

}  // namespace quillmere::mcp
