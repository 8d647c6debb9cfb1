#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/not_built.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::search_kb(SearchKbArgs) {
  return not_built("search_kb");
}

}  // namespace quillmere::mcp
