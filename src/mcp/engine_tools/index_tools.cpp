#include <fmt/format.h>

#include "mcp/engine_tools/elapsed_ms.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/ingest_report.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::ingest_now() {
  if (settings_.read_only)
    return std::unexpected(std::string(
        "this server is in read-only mode and cannot ingest. Click Update library in the "
        "desktop app, or turn off read-only mode and restart this server"));
  auto report = run_ingest();
  if (!report) return std::unexpected(std::move(report.error()));
  return ToolOutput{.text = std::move(*report), .structured = std::nullopt};
}

std::expected<std::string, std::string> EngineTools::run_ingest() {
  auto opened = engine();
  if (!opened) return std::unexpected(std::move(opened.error()));
  const auto start = engine_tools::MonotonicClock::now();
  auto report = (*opened)->ingest({});
  if (!report) return std::unexpected("ingest failed: " + report.error().to_string());
  return engine_tools::format_ingest_report(*report, engine_tools::whole_ms_since(start));
}

std::string EngineTools::ingest_after_write(std::string_view verb, const WriteOutcome& outcome) {
  std::string text = fmt::format("{} {} ({} bytes, sha256 {})", verb, outcome.path, outcome.bytes,
                                 std::string_view(outcome.sha256).substr(0, 12));
  if (!settings_.ingest_after_write)
    return text + "\n(automatic ingest is off in settings; call ingest_now when needed)";
  auto report = run_ingest();
  if (report) return text + "\n" + *report;
  return text + fmt::format("\nnote: automatic ingest failed ({}); call ingest_now later to retry.",
                            report.error());
}

}  // namespace quillmere::mcp
