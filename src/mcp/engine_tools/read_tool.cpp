/*
 * Returns one window of a note as readable text and as JSON, with the offset at which to go on.
 * The text comes from the reader, while the reported range is worked out separately from the
 * note's total length, so both must apply the same offset and limit.
 */
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/vault_files.hpp"
#include "mcp/vault_path.hpp"

namespace quillmere::mcp {
namespace {

struct Window {
  uint64_t start = 0;
  uint64_t end = 0;
  bool truncated = false;
};

// With 10 characters, offset 4 and limit 3 give 4 to 7, truncated; offset 8 and limit 5 give 8 to
// 10, not truncated.
Window char_window(uint64_t total, uint64_t offset, uint64_t limit) {
  const uint64_t start = std::min(offset, total);
  // A limit of 0 counts as 1, so a truncated window still moves the next offset forward.
  const uint64_t length = std::max<uint64_t>(limit, 1);
  const uint64_t room = total - start;
  // Comparing with the room left, instead of adding offset and limit, keeps huge arguments from
  // overflowing.
  return {start, start + std::min(length, room), length < room};
}

}  // namespace

ToolOutcome EngineTools::read_doc(ReadDocArgs args) {
  auto note = open_vault_note(vault_, args.path);
  if (!note) return std::unexpected(note.error());
  const uint64_t length = std::max<uint64_t>(args.limit, 1);
  auto read = read_text_window(note->fd.get(), args.offset, length);
  if (!read) return std::unexpected(read.error());

  Json mtime = nullptr;
  if (auto ms = engine_tools::mtime_ms(note->info)) mtime = *ms;

  const uint64_t total = read->total_chars;
  const Window window = char_window(total, args.offset, args.limit);
  std::string slice = std::move(read->text);

  std::string text =
      fmt::format("file: {}\nchars: {}-{} / {}", args.path, window.start, window.end, total);
  if (window.truncated) text += fmt::format("(truncated; pass offset={} to continue)", window.end);
  text += "\n\n";
  // Copied here, because the slice is moved into the JSON below.
  text += slice;

  Json structured{{"path", args.path},
                  {"mtime_ms", mtime},
                  {"total_chars", total},
                  {"offset", window.start},
                  {"returned_chars", window.end - window.start},
                  {"next_offset", window.truncated ? Json(window.end) : Json(nullptr)},
                  {"truncated", window.truncated},
                  {"text", std::move(slice)}};
  return ToolOutput{std::move(text), std::move(structured)};
}

}  // namespace quillmere::mcp
