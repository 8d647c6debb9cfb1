/*
 * Moves the process into its own mount namespace, makes all mounts private so that changes do not
 * propagate back, then bind-mounts `folder` onto `inside`.
 */
#include "support/bind_loop.hpp"

#include <sched.h>
#include <sys/mount.h>

namespace quillmere::testing {

bool bind_mount_in_private_namespace(const std::filesystem::path& folder,
                                     const std::filesystem::path& inside) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount(folder.c_str(), inside.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace quillmere::testing
