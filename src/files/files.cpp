/*
 * Wraps the POSIX calls for reading, writing, replacing and moving whole files, and reports
 * failures as error codes taken from errno. An owning descriptor closes itself on every early
 * return, so the functions can leave at the first failed call. Replacement goes through a synced
 * temporary file and a rename; a move tries a single kernel rename first and falls back to the
 * read and create functions here.
 */
#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace quillmere::files {
namespace {

namespace fs = std::filesystem;

// Call it directly after the failed call, before anything else can overwrite errno.
std::error_code last_os_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    // No progress and no errno to report: without this exit the loop could spin forever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    // After a short write only the rest is sent: if 4 of 10 bytes were taken, the next round
    // offers the last 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

std::error_code write_all_and_sync(const fs::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return last_os_error();
  if (std::error_code ec = write_all(fd.get(), data)) return ec;
  // The data must be on disk before the caller renames the file; otherwise a crash could leave the
  // new name pointing at incomplete contents.
  if (::fsync(fd.get()) != 0) return last_os_error();
  if (fd.close() != 0) return last_os_error();
  return {};
}

// Makes a completed rename durable; a failure here changes nothing the caller can act on.
void sync_folder(const fs::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check, a self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int Fd::close() {
  // Gives up the number before closing, even if the close fails, so the destructor cannot close it
  // again after the system has reused it for another file.
  return ::close(std::exchange(fd_, -1));
}

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
  // Non-blocking, so that opening a pipe returns at once; regular files ignore the flag.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(last_os_error());
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the type and size belong to the very
  // file that is read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::error_code(EINVAL, std::system_category()));

  std::string bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t filled = 0;
  while (true) {
    // The size is only a first guess; the end is known when a read returns 0. For a 10-byte file
    // the first read fills the buffer, which grows to 4106 bytes, the next read returns 0, and the
    // result is cut back to 10.
    if (filled == bytes.size()) bytes.resize(bytes.size() + 4096);  // the file grew
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

std::expected<void, PathError> replace_file(const fs::path& target, const fs::path& temporary,
                                            std::string_view data) {
  std::error_code ignored;
  if (auto ec = write_all_and_sync(temporary, data)) {
    fs::remove(temporary, ignored);
    return std::unexpected(PathError{temporary, ec});
  }
  std::error_code ec;
  // Replaces the target in one step, which requires both paths to be on the same file system.
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ignored);
    return std::unexpected(PathError{target, ec});
  }
  sync_folder(target.parent_path());
  return {};
}

std::expected<void, std::error_code> create_new_file(const fs::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return std::unexpected(last_os_error());
  std::error_code ec = write_all(fd.get(), data);
  // A close can report a delayed write error, so it counts as a failed write and the file is
  // removed.
  if (!ec && fd.close() != 0) ec = last_os_error();
  if (ec) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return std::unexpected(ec);
  }
  return {};
}

std::expected<void, PathError> move_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  std::error_code rename_error = last_os_error();
  // These three codes mean that this kind of rename is not possible here (other file system,
  // unsupported flag or call), so copying is tried. Any other code is final.
  if (rename_error.value() != EXDEV && rename_error.value() != EINVAL &&
      rename_error.value() != ENOSYS) {
    return std::unexpected(PathError{rename_error.value() == EEXIST ? to : from, rename_error});
  }
  auto bytes = read_whole_file(from);
  if (!bytes) return std::unexpected(PathError{from, bytes.error()});
  // Creation is exclusive, so the copy keeps the promise not to replace anything, even if `to`
  // appeared after the rename attempt.
  if (auto created = create_new_file(to, *bytes); !created) {
    return std::unexpected(PathError{to, created.error()});
  }
  if (::unlink(from.c_str()) != 0) return std::unexpected(PathError{from, last_os_error()});
  return {};
}

}  // namespace quillmere::files
