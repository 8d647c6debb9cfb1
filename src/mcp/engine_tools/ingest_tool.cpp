/*
 * Answers the ingest entry points without touching the engine: the tool gives the not_built
 * outcome, run_ingest an error and ingest_after_write an empty text.
 */
#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/not_built.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::ingest_now() {
  return not_built("ingest_now");
}

std::expected<std::string, std::string> EngineTools::run_ingest() {
  return std::unexpected(std::string("not built"));
}

std::string EngineTools::ingest_after_write(std::string_view, const WriteOutcome&) {
  return {};
}

}  // namespace quillmere::mcp
