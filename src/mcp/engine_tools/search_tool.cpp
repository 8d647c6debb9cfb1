#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/line_numbers.hpp"
#include "mcp/engine_tools/search_report.hpp"
#include "mcp/engine_tools/search_request.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::search_kb(SearchKbArgs args) {
  auto engine = this->engine();
  if (!engine) return std::unexpected(engine.error());

  auto outcome = (*engine)->search(args.query, engine_tools::search_request(args));
  if (!outcome) return std::unexpected(outcome.error().to_string());

  engine_tools::NoteLineCache lines(vault());
  Json structured = engine_tools::search_result_json(args, *outcome, lines);
  std::string text = engine_tools::search_text_block(args, *outcome, lines);
  return ToolOutput{std::move(text), std::move(structured)};
}

}  // namespace quillmere::mcp
