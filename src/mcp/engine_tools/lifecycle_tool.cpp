#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/not_built.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::set_lifecycle(LifecycleAction, const std::string&) {
  return not_built("set_lifecycle");
}

}  // namespace quillmere::mcp
