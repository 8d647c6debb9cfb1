/*
 * Mounts a size-limited tmpfs over a temporary folder, fills it through one file and detaches it
 * on destruction, while a failed mount is kept as text instead of being thrown.
 */
#include "support/small_file_system.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quillmere::testing {

SmallFileSystem::SmallFileSystem(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    unavailable_ =
        std::string("cannot mount a small tmpfs here (needs root): ") + std::strerror(errno);
  }
}

SmallFileSystem::~SmallFileSystem() {
  // This runs before folder_ is destroyed, so the folder's own removal meets a plain directory and
  // not a mount point. MNT_DETACH lets the unmount succeed even while a file in it is still open.
  if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
}

std::size_t SmallFileSystem::fill() {
  const int fd = ::open((folder_.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return 0;
  const std::string block(512, 'x');
  std::size_t written = 0;
  // A tmpfs refuses the first write past its size, so this ends after size / 512 rounds.
  for (std::size_t round = 0; round < (std::size_t{1} << 24); ++round) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    // A short write still counts and the loop goes on; only an error or zero ends it.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Fill the last partial block byte by byte.
  for (int i = 0; i < 512 && ::write(fd, "x", 1) == 1; ++i) ++written;
  ::close(fd);
  return written;
}

void SmallFileSystem::free_filler() {
  std::error_code ignored;
  std::filesystem::remove(folder_.path() / "filler", ignored);
}

}  // namespace quillmere::testing
