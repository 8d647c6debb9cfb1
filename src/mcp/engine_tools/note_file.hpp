// Reading a vault note whole, for the tools that show or measure it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace quillmere::mcp::engine_tools {

// The file's bytes. Anything but a regular file or a folder (a named pipe, a device) is
// refused with EINVAL before it is opened, since reading it could block the call forever;
// a folder fails with the system's own error.
std::expected<std::string, std::error_code> read_note_file(const std::filesystem::path& path);

}  // namespace quillmere::mcp::engine_tools
