#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "files/files.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/vault_files.hpp"
#include "mcp/vault_path.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp {
namespace {

using text::utf8::byte_offset_of_char;

struct Window {
  uint64_t start = 0;
  uint64_t end = 0;
  bool truncated = false;
};

Window char_window(uint64_t total, uint64_t offset, uint64_t limit) {
  const uint64_t start = std::min(offset, total);
  const uint64_t length = std::max<uint64_t>(limit, 1);
  const uint64_t room = total - start;
  return {start, start + std::min(length, room), length < room};
}

}  // namespace

ToolOutcome EngineTools::read_doc(ReadDocArgs args) {
  auto resolved = resolve_vault_path(vault_, args.path);
  if (!resolved) return std::unexpected(resolved.error());
  auto content = files::read_whole_file(*resolved);
  if (!content)
    return std::unexpected("read failed: " + engine_tools::io_error_text(content.error()));
  if (!text::utf8::is_valid(*content))
    return std::unexpected("read failed: stream did not contain valid UTF-8");

  Json mtime = nullptr;
  struct stat info {};
  if (::stat(resolved->c_str(), &info) == 0)
    if (auto ms = engine_tools::mtime_ms(info)) mtime = *ms;

  const std::string& note = *content;
  const uint64_t total = text::utf8::char_count(note);
  const Window window = char_window(total, args.offset, args.limit);
  const size_t from = byte_offset_of_char(note, window.start);
  const std::string slice = note.substr(from, byte_offset_of_char(note, window.end) - from);

  std::string text =
      fmt::format("file: {}\nchars: {}-{} / {}", args.path, window.start, window.end, total);
  if (window.truncated) text += fmt::format("(truncated; pass offset={} to continue)", window.end);
  text += "\n\n";
  text += slice;

  Json structured{{"path", args.path},
                  {"mtime_ms", mtime},
                  {"total_chars", total},
                  {"offset", window.start},
                  {"returned_chars", window.end - window.start},
                  {"next_offset", window.truncated ? Json(window.end) : Json(nullptr)},
                  {"truncated", window.truncated},
                  {"text", slice}};
  return ToolOutput{std::move(text), std::move(structured)};
}

}  // namespace quillmere::mcp
