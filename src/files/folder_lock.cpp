/*
 * Takes an exclusive flock on a lock file, once or with retries. The returned FolderLock owns the
 * descriptor, and the lock lasts as long as that stays open. Failures carry a busy flag, and the
 * retry loop goes on only while it is set.
 */
#include "files/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "error.hpp"

namespace quillmere::files {

std::expected<FolderLock, LockFailure> FolderLock::try_acquire(const std::filesystem::path& file,
                                                               bool create) {
  Fd fd(create ? ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
               : ::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    return std::unexpected(LockFailure{false, err == ENOENT && !create,
                                       fmt::format("could not open the lock file {}: {}",
                                                   display_path(file), std::strerror(err))});
  }
  // The lock belongs to this open file, not to the process, so a second attempt in the same
  // process is also refused while the first lock lives.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) {
      return std::unexpected(LockFailure{
          true, false,
          fmt::format("the lock file {} is held by another writer", display_path(file))});
    }
    return std::unexpected(
        LockFailure{false, false,
                    fmt::format("could not lock {}: {}", display_path(file), std::strerror(err))});
  }
  return FolderLock(std::move(fd));
}

std::string LockRetry::patience_text() const {
  const double seconds = std::chrono::duration<double>(patience()).count();
  // The format drops trailing zeros: 20 tries of 100 ms give "2 seconds", and exactly 1000 ms
  // gives "1 second".
  return fmt::format("{:g} {}", seconds, seconds == 1.0 ? "second" : "seconds");
}

std::expected<FolderLock, LockFailure> acquire_with_retries(const std::filesystem::path& file,
                                                            LockRetry retry) {
  LockFailure last_failure;
  for (int attempt = 0; attempt < retry.attempts; ++attempt) {
    auto lock = FolderLock::try_acquire(file);
    if (lock) return lock;
    last_failure = std::move(lock.error());
    if (!last_failure.busy) break;
    // Sleeps after the last busy try too, so the total wait matches patience(), apart from the
    // time the tries take.
    std::this_thread::sleep_for(retry.delay);
  }
  return std::unexpected(std::move(last_failure));
}

}  // namespace quillmere::files
