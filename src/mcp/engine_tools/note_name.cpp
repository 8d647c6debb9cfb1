/*
 * Derives an ordered list of file names from one clock reading, and can probe a folder for the
 * first of them that is free.
 */
#include "mcp/engine_tools/note_name.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

namespace quillmere::mcp::engine_tools {

namespace fs = std::filesystem;

std::vector<std::string> note_name_candidates(const ClockReading& clock) {
  const std::string stem = clock.format("%Y-%m-%d-%H%M%S");
  std::vector<std::string> names;
  // The plain name, 998 counted ones (2 to 999) and the millisecond one make 1000.
  names.reserve(1000);
  names.push_back(stem + ".md");
  for (int counter = 2; counter <= 999; ++counter)
    names.push_back(fmt::format("{}-{}.md", stem, counter));
  names.push_back(fmt::format("{}-{}.md", stem, clock.unix_ms()));
  return names;
}

fs::path unique_note_name(const fs::path& folder, const ClockReading& clock) {
  const std::vector<std::string> names = note_name_candidates(clock);
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    struct stat info {};
    // lstat does not follow links, so a link with a missing target still counts as a taken name.
    if (::lstat((folder / names[i]).c_str(), &info) != 0) return folder / names[i];
  }
  return folder / names.back();
}

}  // namespace quillmere::mcp::engine_tools
