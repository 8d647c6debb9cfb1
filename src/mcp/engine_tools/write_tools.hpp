// The write tools (remember, append_note, append_to_doc) and their file work. Each file
// function checks its paths, limits and target, writes, adds a line to the write log and
// returns what it wrote; a refusal or failure comes back as the message shown to the
// agent. None of them follows a symbolic link below the vault root, overwrites a note, or
// creates a note when appending.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "error.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/note_writing.hpp"
#include "mcp/engine_tools/vault_files.hpp"

namespace quillmere::mcp::engine_tools {

using WriteResult = Result<WriteOutcome>;

// A new note in the write folder under the first free time-stamped name; a name that
// appears between the choice and the creation is skipped, never replaced.
WriteResult remember_file(const std::filesystem::path& vault, std::string_view write_dir,
                          std::string_view text, const std::vector<std::string>& tags,
                          uint64_t max_write_bytes, const ClockReading& clock);

// Appends to an existing .md note; `path` is relative to the write folder.
WriteResult append_note_file(const std::filesystem::path& vault, std::string_view write_dir,
                             std::string_view path, std::string_view text, uint64_t max_write_bytes,
                             const ClockReading& clock);

// Appends to an existing .md note anywhere the write folder or `write_allow_paths` admit;
// `path` is relative to the vault. With `expected_mtime_ms`, a note whose modification
// time differs by more than 2 ms is left alone.
WriteResult append_to_doc_file(const std::filesystem::path& vault, std::string_view write_dir,
                               const std::vector<std::string>& write_allow_paths,
                               std::string_view path, std::string_view text,
                               std::optional<int64_t> expected_mtime_ms, uint64_t max_write_bytes,
                               const ClockReading& clock);

}  // namespace quillmere::mcp::engine_tools
