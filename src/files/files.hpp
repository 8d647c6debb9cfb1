// Whole-file reads and crash-safe replacement of small files (settings, ledgers).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmere::files {

// The file's bytes, or the operating system's error (ENOENT for a missing file).
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// A failed file operation: the path it worked on and the operating system's error.
struct PathError {
  std::filesystem::path path;
  std::error_code error;
};

// Writes `data` to `temporary`, flushes it to disk, renames it over `target` and flushes the
// folder, so `target` holds either its old or its new contents after a crash. On failure the
// temporary file is removed and `target` is untouched; the error names `temporary` when
// writing failed and `target` when the rename did.
std::expected<void, PathError> replace_file(const std::filesystem::path& target,
                                            const std::filesystem::path& temporary,
                                            std::string_view data);

}  // namespace quillmere::files
