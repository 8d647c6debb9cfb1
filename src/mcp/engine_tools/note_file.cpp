/*
 * Checks the file type by path, following links, before handing over to the whole-file reader.
 */
#include "mcp/engine_tools/note_file.hpp"

#include <sys/stat.h>

#include "files/files.hpp"

namespace quillmere::mcp::engine_tools {

std::expected<std::string, std::error_code> read_note_file(const std::filesystem::path& path) {
  struct stat info {};
  // A failed stat is not reported here; the read still runs and its result is returned.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return files::read_whole_file(path);
}

}  // namespace quillmere::mcp::engine_tools
