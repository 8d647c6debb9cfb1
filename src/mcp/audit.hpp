// The audit file: one line per tool call.
#pragma once

#include <filesystem>

#include "mcp/backend.hpp"

namespace quillmere::mcp {

// Appends the entry's line, stamped with the local time; every failure is ignored.
void write_audit_line(const std::filesystem::path& audit_path, const AuditEntry& entry);

}  // namespace quillmere::mcp
