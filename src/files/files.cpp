#include "files/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace quillmere::files {
namespace {

namespace fs = std::filesystem;

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result, which can carry a delayed write error.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::error_code write_all_and_sync(const fs::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return last_os_error();
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return last_os_error();
  if (fd.close() != 0) return last_os_error();
  return {};
}

// Makes a completed rename durable; a failure here changes nothing the caller can act on.
void sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_os_error());
  std::string contents;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  return contents;
}

std::expected<void, PathError> replace_file(const fs::path& target, const fs::path& temporary,
                                            std::string_view data) {
  std::error_code ignored;
  if (auto ec = write_all_and_sync(temporary, data)) {
    fs::remove(temporary, ignored);
    return std::unexpected(PathError{temporary, ec});
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ignored);
    return std::unexpected(PathError{target, ec});
  }
  sync_folder(target.parent_path());
  return {};
}

namespace {

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> create_new_file(const fs::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return std::unexpected(last_os_error());
  std::error_code ec = write_all(fd.get(), data);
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
  if (rename_error.value() != EXDEV && rename_error.value() != EINVAL &&
      rename_error.value() != ENOSYS) {
    return std::unexpected(PathError{rename_error.value() == EEXIST ? to : from, rename_error});
  }
  auto bytes = read_whole_file(from);
  if (!bytes) return std::unexpected(PathError{from, bytes.error()});
  if (auto created = create_new_file(to, *bytes); !created) {
    return std::unexpected(PathError{to, created.error()});
  }
  if (::unlink(from.c_str()) != 0) return std::unexpected(PathError{from, last_os_error()});
  return {};
}

}  // namespace quillmere::files
