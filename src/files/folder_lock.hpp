// The exclusive writer lock of a folder: an flock on a lock file, held by at most one open
// file in any process, released when the holder closes it or ends.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "files/files.hpp"

namespace quillmere::files {

struct LockFailure {
  bool busy = false;     // another open file holds the lock; anything else is not busy
  bool missing = false;  // the lock file does not exist (only when it is not created)
  std::string reason;
};

class FolderLock {
 public:
  // One attempt, never waits. Without `create`, a missing lock file is not made (nobody
  // holds it then).
  static std::expected<FolderLock, LockFailure> try_acquire(const std::filesystem::path& file,
                                                            bool create = true);

 private:
  explicit FolderLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

// The one retry policy for lock files: up to `attempts` tries `delay` apart while another
// holder keeps the lock; any other failure ends at once. After the last try the failure is
// the last busy one.
std::expected<FolderLock, LockFailure> acquire_with_retries(const std::filesystem::path& file,
                                                            int attempts,
                                                            std::chrono::milliseconds delay);

}  // namespace quillmere::files
