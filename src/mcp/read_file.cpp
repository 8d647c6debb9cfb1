/*
 * Reads a file in 64 KiB blocks into one string and hands back the errno code when opening or
 * reading fails.
 */
#include "mcp/read_file.hpp"

#include <cerrno>
#include <cstdio>

namespace quillmere::mcp {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string content;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  // fread returns 0 both at the end and on an error, so ferror decides; errno is saved before
  // fclose can overwrite it.
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error) return std::unexpected(std::error_code(error, std::generic_category()));
  return content;
}

}  // namespace quillmere::mcp
