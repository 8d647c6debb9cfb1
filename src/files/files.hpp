// Owned file descriptors, whole-file reads and crash-safe replacement of small files
// (settings, ledgers).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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
  // Hands the descriptor to a new owner (a stdio stream) without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes all of `data` at the descriptor's position, going on after short writes and
// interruptions; the operating system's error of the first write that failed.
std::error_code write_all(int fd, std::string_view data);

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

// Creates `path` (failing with EEXIST when anything exists there, a dangling link included)
// and writes `data` into it. A failed write removes the half-written file.
std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::string_view data);

// Moves `from` to `to` without ever replacing what exists at `to` (EEXIST then). Across file
// systems the file is copied into a newly created `to` and `from` removed; the error then
// names `to` when the copy failed and `from` when only the removal did (the copy stays).
std::expected<void, PathError> move_without_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

}  // namespace quillmere::files
