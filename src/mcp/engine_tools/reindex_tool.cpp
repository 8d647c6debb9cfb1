#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/not_built.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::reindex() {
  return not_built("reindex");
}

}  // namespace quillmere::mcp
