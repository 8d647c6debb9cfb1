/*
 * Turns the record of one finished write into a single JSON line and appends it to the log,
 * stopping silently at the first step that fails.
 */
#include "mcp/engine_tools/write_audit.hpp"

#include <fcntl.h>

#include <mutex>

#include "mcp/log_files.hpp"
#include "text/compact_json.hpp"

namespace quillmere::mcp::engine_tools {

Json WriteAudit::to_json() const {
  return Json{{"at", at}, {"tool", tool}, {"path", path}, {"bytes", bytes}, {"sha256", sha256}};
}

void append_write_audit(const VaultEntry& write_folder, const WriteAudit& entry) {
  if (!create_folders(write_folder)) return;
  const std::string line = text::to_compact_json(entry.to_json()) + "\n";
  // Taken only once the line is built, so the lock covers just opening and writing the file.
  std::lock_guard guard(log_file_lock());
  auto file = open_entry(write_folder.join(kWriteLogName), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (file) (void)write_whole(*file, line);
}

}  // namespace quillmere::mcp::engine_tools
