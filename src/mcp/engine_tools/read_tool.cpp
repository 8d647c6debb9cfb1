#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/not_built.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::read_doc(ReadDocArgs) {
  return not_built("read_doc");
}

}  // namespace quillmere::mcp
