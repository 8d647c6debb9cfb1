/*
 * Adds log lines by handing the text and its line feed over together, on a descriptor opened for
 * appending, while callers share one process-wide mutex.
 */
#include "mcp/log_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "files/files.hpp"

namespace quillmere::mcp {

std::mutex& log_file_lock() {
  static std::mutex lock;
  return lock;
}

bool append_line(const std::filesystem::path& path, std::string_view line) {
  std::error_code ec;
  // The error is not checked here: without the folder, the open below fails.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  std::string whole(line);
  whole.push_back('\n');
  return !files::write_all(fd.get(), whole) && fd.close() == 0;
}

}  // namespace quillmere::mcp
