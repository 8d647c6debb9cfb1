// The exclusive writer lock of an index folder: an flock on a lock file, held by at most
// one open file in any process, released when the holder closes it or ends.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quillmere::storage::text_index {

struct LockFailure {
  bool busy = false;  // another open file holds the lock; anything else is not busy
  std::string reason;
};

class FolderLock {
 public:
  // One attempt, never waits.
  static std::expected<FolderLock, LockFailure> try_acquire(const std::filesystem::path& file);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quillmere::storage::text_index
