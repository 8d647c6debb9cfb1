// The one rule that turns a vault-relative path from an agent into an open file inside the
// vault, and the windowed text read of such a file; used by resources/read and by the
// read_doc tool.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "error.hpp"
#include "files/files.hpp"

namespace quillmere::mcp {

// A note opened for reading, with the metadata of the file that was opened.
struct OpenedNote {
  files::Fd fd;
  struct stat info {};
};

// Opens the regular file that `relative` names inside the vault, or gives the failure text
// shown to the agent. Refused: blank, absolute or rooted paths, NUL, "..", components that
// begin with "." (hidden folders such as .obsidian or .git, which the listing hides and
// which may hold tokens), and any symbolic link below the vault root. Every component is
// opened from the descriptor of the one before and never followed through a link, so the
// file that is read is the one that was checked, even while folders are swapped for links.
// Both "/" and "\" separate components; "." components pass.
Result<OpenedNote> open_vault_note(const std::filesystem::path& vault, std::string_view relative);

// "file does not exist or is not readable: " and the error's text.
std::string not_readable(const std::error_code& error);

// A window of a note's text.
struct TextWindow {
  std::string text;          // the characters [offset, offset + limit) that exist
  uint64_t total_chars = 0;  // the characters of the whole file
};

// Reads the open file from its start to its end as UTF-8, counting its characters (Unicode
// scalar values) and keeping only those of the window, so that memory stays bounded by the
// window whatever the file's size. Fails with "read failed: " and the error's text; a file
// that is not valid UTF-8 fails with "read failed: stream did not contain valid UTF-8".
Result<TextWindow> read_text_window(int fd, uint64_t offset, uint64_t limit);

}  // namespace quillmere::mcp
