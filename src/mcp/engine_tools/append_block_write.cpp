/*
 * Adds a finished block to the end of an existing note and returns the note's vault path with the
 * block's hash and size. Opening and writing fail with their own message, and the log line comes
 * last, so a failed append is never logged.
 */
#include "mcp/engine_tools/append_block_write.hpp"

#include <fcntl.h>

#include "domain/hash/hash.hpp"
#include "mcp/engine_tools/write_audit.hpp"
#include "mcp/engine_tools/write_path.hpp"

namespace quillmere::mcp::engine_tools {

std::string open_failed(const std::error_code& error) {
  return "open failed: " + io_error_text(error);
}

std::string append_failed(const std::error_code& error) {
  return "append failed: " + io_error_text(error);
}

std::string link_refused(std::string_view path) {
  // The reason is built from the error code itself, so callers need only pass the path.
  return "refusing to write " + std::string(path) + ": " +
         io_error_text(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

WriteResult append_block_to(const AppendRequest& request, const ClockReading& clock) {
  // O_APPEND puts each write at the file's current end, even if another process has just extended
  // it.
  auto file = open_entry(request.target, O_WRONLY | O_APPEND);
  if (!file) return std::unexpected(open_failed(file.error()));
  if (auto written = write_whole(*file, request.block); !written)
    return std::unexpected(append_failed(written.error()));
  // Hash and size describe the appended block, not the whole note.
  WriteOutcome outcome{vault_relative(request.target.vault, request.target.absolute()),
                       domain::hash::sha256_hex(request.block), request.block.size()};
  if (request.write_folder)
    append_write_audit(*request.write_folder, {clock.local_text(), std::string(request.tool),
                                               outcome.path, outcome.bytes, outcome.sha256});
  return outcome;
}

}  // namespace quillmere::mcp::engine_tools
