// The one check for path texts that come from outside (the window's commands, config.json).
// The operating system reads a path only up to its first NUL, so "/a\0/b" opens "/a" while
// the program believes it is deeper; other control characters are never part of a path a
// user means and only hide what the path really is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::files {

// Nothing when `path` holds no NUL or other control character (C0, DEL, C1); otherwise the
// message for the user, which starts with `label` (such as "the vault path").
std::optional<std::string> path_text_fault(std::string_view label, std::string_view path);

}  // namespace quillmere::files
