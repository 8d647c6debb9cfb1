// Reading a whole file into memory.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace quillmere::mcp {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace quillmere::mcp
