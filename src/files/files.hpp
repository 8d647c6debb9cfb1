// Owned file descriptors, whole-file reads and crash-safe replacement of small files
// (settings, ledgers).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmere::files {

// An open file descriptor, closed when it goes out of scope (or by close()).
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result, which can carry a delayed write error.
  int close();

 private:
  int fd_;
};

// The bytes of a regular file, or the operating system's error: ENOENT for a missing file,
// EISDIR for a folder, EINVAL for anything else that is not a regular file (a pipe is
// refused at once, never waited on). A file that grows while it is read is read to its end.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// A failed file operation: the path it worked on and the operating system's error.
struct PathError {
  std::filesystem::path path;
  std::error_code error;
};

// Writes `data` to `temporary`, flushes it to disk, renames it over `target` and flushes the
// folder, so `target` holds either its old or its new contents after a crash. On failure the
// temporary file is removed and `target` is untouched; the error names `temporary` when
// writing failed and `target` when the rename did.
std::expected<void, PathError> replace_file(const std::filesystem::path& target,
                                            const std::filesystem::path& temporary,
                                            std::string_view data);

}  // namespace quillmere::files
