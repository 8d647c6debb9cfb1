/*
 * Takes the writer lock with one non-blocking flock and keeps it as long as the descriptor stays
 * open; closing it is the release, with no explicit unlock. Moves hand the descriptor over and
 * leave -1 behind, which the destructor skips.
 */
#include "storage/text_index/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "error.hpp"

namespace quillmere::storage::text_index {

std::expected<FolderLock, LockFailure> FolderLock::try_acquire(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor out of executed programs, where an inherited copy would go on
  // holding the lock after this one closes.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return std::unexpected(
        LockFailure{false, fmt::format("could not open the lock file {}: {}", display_path(file),
                                       std::strerror(errno))});
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return std::unexpected(LockFailure{
          true, fmt::format("the lock file {} is held by another writer", display_path(file))});
    }
    return std::unexpected(LockFailure{
        false, fmt::format("could not lock {}: {}", display_path(file), std::strerror(err))});
  }
  return FolderLock(fd);
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillmere::storage::text_index
