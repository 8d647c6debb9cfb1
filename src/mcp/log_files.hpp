// Appending whole lines to the audit and usage files, and the local time texts they
// carry. Appends from this process are serialised, and each line goes out in one write
// at the end of the file, so lines of concurrent calls never interleave.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace quillmere::mcp {

// The one lock held by every writer of the server's own log files.
std::mutex& log_file_lock();

// Creates the parent folders and appends `line` plus a line feed in one write; false when
// the file cannot be opened or written. Callers hold `log_file_lock()`.
bool append_line(const std::filesystem::path& path, std::string_view line);

}  // namespace quillmere::mcp
