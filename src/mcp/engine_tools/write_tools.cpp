#include <optional>
#include <string>

#include "mcp/engine_tools/clock_reading.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/write_files.hpp"

namespace quillmere::mcp {
namespace {

enum class GateText { NamesWriteDir, Plain };

// The tools' own check of the switches the protocol core already applies.
std::optional<std::string> write_refusal(const McpSettings& settings, GateText text) {
  if (settings.read_only)
    return "this server is read-only (mcp.json read_only=true) and writes no files. Turn off "
           "read-only mode and restart the server to write";
  if (settings.allow_write) return std::nullopt;
  if (text == GateText::Plain)
    return "write tools are disabled: set {\"allow_write\": true} in "
           "%APPDATA%\\quillmere\\mcp.json and restart this server";
  return "write tools are disabled: set {\"allow_write\": true} in "
         "%APPDATA%\\quillmere\\mcp.json (current write dir " +
         settings.write_dir + ") and restart this server";
}

Json outcome_json(const WriteOutcome& outcome) {
  return Json{{"path", outcome.path}, {"bytes", outcome.bytes}, {"sha256", outcome.sha256}};
}

}  // namespace

ToolOutcome EngineTools::remember(RememberArgs args) {
  if (auto refused = write_refusal(settings_, GateText::NamesWriteDir))
    return std::unexpected(*refused);
  const auto clock = engine_tools::ClockReading::now();
  auto outcome = engine_tools::remember_file(vault_, settings_.write_dir, args.text, args.tags,
                                             settings_.max_write_bytes, clock);
  if (!outcome) return std::unexpected(outcome.error());
  return ToolOutput{ingest_after_write("remembered", *outcome), outcome_json(*outcome)};
}

ToolOutcome EngineTools::append_note(AppendNoteArgs args) {
  if (auto refused = write_refusal(settings_, GateText::NamesWriteDir))
    return std::unexpected(*refused);
  const auto clock = engine_tools::ClockReading::now();
  auto outcome = engine_tools::append_note_file(vault_, settings_.write_dir, args.path, args.text,
                                                settings_.max_write_bytes, clock);
  if (!outcome) return std::unexpected(outcome.error());
  return ToolOutput{ingest_after_write("appended", *outcome), outcome_json(*outcome)};
}

ToolOutcome EngineTools::append_to_doc(AppendDocArgs args) {
  if (auto refused = write_refusal(settings_, GateText::Plain)) return std::unexpected(*refused);
  const auto clock = engine_tools::ClockReading::now();
  auto outcome = engine_tools::append_to_doc_file(
      vault_, settings_.write_dir, settings_.write_allow_paths, args.path, args.text,
      args.expected_mtime_ms, settings_.max_write_bytes, clock);
  if (!outcome) return std::unexpected(outcome.error());
  Json structured = outcome_json(*outcome);
  structured["mode"] = "append_to_doc";
  return ToolOutput{ingest_after_write("appended to the existing note", *outcome),
                    std::move(structured)};
}

}  // namespace quillmere::mcp
