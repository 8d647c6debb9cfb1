// Reading one listed note. The file is opened through the path the vault scan listed,
// never rebuilt from the vault-relative path, so a link is followed only where the scan
// accepted it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace quillmere::ingestion::pipeline {

// The whole file. Io error when it cannot be opened or read, or is not a regular file
// (a folder behind a link, or a pipe put in place of the note, which is never waited on).
Result<std::string> read_note_bytes(const std::filesystem::path& path);

// None for valid UTF-8; otherwise where the first invalid sequence starts.
std::optional<std::string> utf8_problem(std::string_view bytes);

}  // namespace quillmere::ingestion::pipeline
