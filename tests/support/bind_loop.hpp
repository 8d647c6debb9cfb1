// A folder loop that no path shows: `folder` bind-mounted onto `inside`, in a mount namespace
// of the calling (forked, single-threaded) process only.
#pragma once

#include <filesystem>

namespace quillmere::testing {

// False when this machine does not allow a private mount namespace.
bool bind_mount_in_private_namespace(const std::filesystem::path& folder,
                                     const std::filesystem::path& inside);

}  // namespace quillmere::testing
