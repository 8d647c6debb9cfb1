/*
 * Builds the JSON object for one tool call and appends it to the audit file under the log file
 * lock.
 */
#include "mcp/audit.hpp"

#include <limits>
#include "calendar/calendar.hpp"

#include "mcp/log_files.hpp"
#include "text/compact_json.hpp"

namespace quillmere::mcp {

Json AuditEntry::to_json(const std::string& at) const {
  return Json{{"at", at},
              {"tool", tool},
              {"ok", ok},
              {"elapsed_ms", calendar::saturated_count(elapsed_ms)},
              {"detail", detail}};
}

void write_audit_line(const std::filesystem::path& audit_path, const AuditEntry& entry) {
  // Taken before the clock is read, so one holder stamps and appends its line before the next.
  std::lock_guard guard(log_file_lock());
  append_line(audit_path,
              text::to_compact_json(entry.to_json(calendar::ClockReading::now().local_text())));
}

}  // namespace quillmere::mcp
