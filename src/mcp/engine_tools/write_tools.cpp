#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/not_built.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::remember(RememberArgs) {
  return not_built("remember");
}

ToolOutcome EngineTools::append_note(AppendNoteArgs) {
  return not_built("append_note");
}

ToolOutcome EngineTools::append_to_doc(AppendDocArgs) {
  return not_built("append_to_doc");
}

}  // namespace quillmere::mcp
