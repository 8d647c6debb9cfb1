#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/not_built.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::ask_kb(AskKbArgs) {
  return not_built("ask_kb");
}

}  // namespace quillmere::mcp
