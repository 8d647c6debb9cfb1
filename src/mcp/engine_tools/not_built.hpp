// Placeholder answer of a tool whose implementation is still being written.
#pragma once

#include <string>

#include "mcp/backend.hpp"

namespace quillmere::mcp {

inline ToolOutcome not_built(const char* tool) {
  return std::unexpected(std::string(tool) + " is not available in this build yet");
}

}  // namespace quillmere::mcp
