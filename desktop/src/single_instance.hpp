// One desktop instance per user session: a lock file held with flock in the runtime folder
// and a Unix socket on which a later start asks the running instance to show its window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "files/files.hpp"
#include "files/folder_lock.hpp"

namespace quillmere::desktop {

class SingleInstance {
 public:
  enum class Claim { First, HandedOver, Unguarded };

  // The runtime folder: $XDG_RUNTIME_DIR when set, else `fallback` (the home folder).
  explicit SingleInstance(std::filesystem::path folder);
  ~SingleInstance();

  // Takes the lock. When another instance holds it, asks that instance to show its window and
  // returns HandedOver; when the lock cannot be taken at all, Unguarded.
  Claim acquire();

  // Serves show requests from later starts on a thread of its own; `show` is called for each.
  void serve(std::function<void()> show);

  const std::filesystem::path& lock_path() const { return lock_path_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;
  std::optional<files::FolderLock> lock_;  // released by the system when the process ends
  files::Fd listen_;
  std::thread server_;
};

// The runtime folder the guard uses: $XDG_RUNTIME_DIR when set and not blank, else the
// user's own folder under `per_user_runtime_root` (owned by the user, private to it), else
// `home`.
std::filesystem::path instance_folder(
    const std::filesystem::path& home,
    const std::filesystem::path& per_user_runtime_root = "/run/user");

}  // namespace quillmere::desktop
