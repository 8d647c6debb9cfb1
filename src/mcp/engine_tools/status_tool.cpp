#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/not_built.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::index_status() {
  return not_built("index_status");
}

}  // namespace quillmere::mcp
