// Opening things with the system's default handlers. Main thread only.
#pragma once

#include <string>

#include "error.hpp"

namespace quillmere::desktop {

// Opens a URI, or an absolute path as its file URI, with the system's default handler, or
// gives the reason it could not.
Result<void> open_with_default_handler(const std::string& uri_or_path);

}  // namespace quillmere::desktop
