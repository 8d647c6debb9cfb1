#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/not_built.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::list_scope() {
  return not_built("list_scope");
}

}  // namespace quillmere::mcp
