/*
 * Scans a path byte by byte and words a message for the first control character found; "/a"
 * followed by NUL gives U+0000 at byte 2.
 */
#include "files/path_text.hpp"

#include <fmt/format.h>

namespace quillmere::files {

std::optional<std::string> path_text_fault(std::string_view label, std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    // Lies above any byte value, so it can mark "nothing found" while 0 still means NUL.
    unsigned code = 0x100;
    if (byte < 0x20 || byte == 0x7F) {
      code = byte;
    } else if (byte == 0xC2 && i + 1 < path.size()) {
      const auto next = static_cast<unsigned char>(path[i + 1]);
      // After the lead byte C2, the second byte equals the code point: C2 85 is U+0085, while C2
      // A0 is no control character and passes.
      if (next >= 0x80 && next <= 0x9F) code = next;  // U+0080..U+009F
    }
    if (code == 0x100) continue;
    return fmt::format(
        "{} contains the control character U+{:04X} at byte {}; a path cannot hold NUL or "
        "control characters: choose the folder again or type the path without it",
        label, code, i);
  }
  return std::nullopt;
}

}  // namespace quillmere::files
