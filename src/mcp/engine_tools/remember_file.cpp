/*
 * Writes an agent's text as a new note and records it in the write log. The checks for empty text,
 * the folder and the size run before the write directory is created. One clock reading supplies
 * the file name, the front matter and the log entry, so the three agree on the time.
 */
#include <fcntl.h>

#include <fmt/format.h>

#include "domain/hash/hash.hpp"
#include "mcp/engine_tools/note_name.hpp"
#include "mcp/engine_tools/note_text.hpp"
#include "mcp/engine_tools/write_audit.hpp"
#include "mcp/engine_tools/write_files.hpp"
#include "mcp/engine_tools/write_path.hpp"
#include "text/unicode.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

// Creates the first candidate name that does not exist yet. O_EXCL makes the check and
// the creation one step, so concurrent calls never share a name.
std::expected<FileHandle, std::error_code> create_note(const VaultEntry& folder,
                                                       const std::vector<std::string>& names,
                                                       VaultEntry& created) {
  std::error_code last;
  for (const std::string& name : names) {
    // Set before each attempt, so on success it names the file that was opened.
    created = folder.join(name);
    auto file = open_entry(created, O_WRONLY | O_CREAT | O_EXCL, 0644);
    // Only a taken name leads on to the next candidate. Another error, such as a denied
    // permission, is returned at once.
    if (file || file.error() != std::errc::file_exists) return file;
    last = file.error();
  }
  // Reached only when each candidate was taken; the caller then gets the file_exists error.
  return std::unexpected(last);
}

}  // namespace

WriteResult remember_file(const std::filesystem::path& vault, std::string_view write_dir,
                          std::string_view text, const std::vector<std::string>& tags,
                          uint64_t max_write_bytes, const ClockReading& clock) {
  const std::string_view body = text::trim(text);
  if (body.empty()) return std::unexpected("refusing to write an empty note");
  auto folder = resolve_write_folder(vault, write_dir);
  if (!folder) return std::unexpected(folder.error());
  const std::string note = remember_note_text(body, tags, clock);
  // The limit applies to the finished note, front matter included, so a text slightly below it can
  // still be refused.
  if (note.size() > max_write_bytes)
    return std::unexpected(fmt::format(
        "content too large ({} bytes > {} bytes). Split the write, or raise max_write_bytes "
        "in mcp.json",
        note.size(), max_write_bytes));
  if (auto made = create_folders(*folder); !made)
    return std::unexpected("could not create the write directory: " + io_error_text(made.error()));

  VaultEntry path;
  auto file = create_note(*folder, note_name_candidates(clock), path);
  if (!file) return std::unexpected("write failed: " + io_error_text(file.error()));
  // A failed write returns here, before anything is logged.
  if (auto written = write_whole(*file, note); !written)
    return std::unexpected("write failed: " + io_error_text(written.error()));

  // Size and hash are those of the whole note, front matter included, not of the agent's text.
  WriteOutcome outcome{vault_relative(vault, path.absolute()), domain::hash::sha256_hex(note),
                       note.size()};
  append_write_audit(*folder,
                     {clock.local_text(), "remember", outcome.path, outcome.bytes, outcome.sha256});
  return outcome;
}

}  // namespace quillmere::mcp::engine_tools
