// The write log: one line per successful agent write, in _mcp_audit.jsonl of the write
// folder. Nothing reads it back.
#pragma once

#include <cstdint>
#include <string>

#include "mcp/engine_tools/vault_files.hpp"
#include "mcp/json_text.hpp"

namespace quillmere::mcp::engine_tools {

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
