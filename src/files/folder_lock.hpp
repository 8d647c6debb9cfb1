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

// The one retry policy for lock files: `attempts` tries, each busy one followed by `delay`.
// The default is every writer's; tests pass a short one.
struct LockRetry {
  int attempts = 20;
  std::chrono::milliseconds delay{100};

  // The whole wait before a busy lock is given up, as the messages state it.
  std::chrono::milliseconds patience() const { return attempts * delay; }
  // "2 seconds", "0.1 seconds".
  std::string patience_text() const;
  bool operator==(const LockRetry&) const = default;
};

// Tries while another holder keeps the lock; any other failure ends at once. After the last
// try the failure is the last busy one.
std::expected<FolderLock, LockFailure> acquire_with_retries(const std::filesystem::path& file,
                                                            LockRetry retry = {});

}  // namespace quillmere::files
