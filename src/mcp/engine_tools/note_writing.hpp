// What the write tools put into the vault besides the agent's text: the one clock reading of
// a call, the names of new notes, the front matter and append blocks, and the write log.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.hpp"
#include "mcp/engine_tools/vault_files.hpp"
#include "mcp/json_text.hpp"

namespace quillmere::mcp::engine_tools {

using calendar::ClockReading;

// "{stem}.md", "{stem}-2.md" … "{stem}-999.md", then "{stem}-{unix ms}.md", the stem being
// the local time "%Y-%m-%d-%H%M%S".
std::vector<std::string> note_name_candidates(const ClockReading& clock);

// The first candidate in `folder` whose metadata cannot be read, else the last one.
std::filesystem::path unique_note_name(const std::filesystem::path& folder,
                                       const ClockReading& clock);

// A tag as written: line breaks and other control characters, double quotes, apostrophes
// and colons become one space each, then the ends are trimmed.
std::string clean_tag(std::string_view tag);

// Front matter (knowledge_stage raw, source agent-mcp, created_at, the cleaned tags as a
// list of single-quoted strings when any were given), a blank line, `text`, a line feed.
std::string remember_note_text(std::string_view text, const std::vector<std::string>& tags,
                               const ClockReading& clock);

// "\n\n<!-- mcp {marker} {time} -->\n{text}\n", `marker` being "append" or "append_to_doc".
std::string append_block(std::string_view marker, std::string_view text, const ClockReading& clock);

inline constexpr const char* kWriteLogName = "_mcp_audit.jsonl";

struct WriteAudit {
  std::string at;    // local "%Y-%m-%d %H:%M:%S" of the call's clock reading
  std::string tool;  // "remember", "append_note" or "append_to_doc"
  std::string path;  // display form of the written file
  uint64_t bytes = 0;
  std::string sha256;

  // {"at","bytes","path","sha256","tool"}
  Json to_json() const;
};

// Creates the folder when missing and appends the entry's compact line. Failures are
// swallowed: the write it records has already happened. A link in the folder's path or
// at the log file is not followed.
void append_write_audit(const VaultEntry& write_folder, const WriteAudit& entry);

}  // namespace quillmere::mcp::engine_tools
