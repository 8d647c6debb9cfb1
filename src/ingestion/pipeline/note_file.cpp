/*
 * Reads a note's bytes and checks that they are valid UTF-8, reporting failures as an Error or a
 * message.
 */
#include "ingestion/pipeline/note_file.hpp"

#include <fmt/format.h>

#include "files/files.hpp"
#include "text/utf8.hpp"

namespace quillmere::ingestion::pipeline {

Result<std::string> read_note_bytes(const std::filesystem::path& path) {
  auto bytes = files::read_whole_file(path);
  if (!bytes)
    return fail(Error::io(path, std::error_code(bytes.error().value(), std::generic_category())));
  return std::move(*bytes);
}

std::optional<std::string> utf8_problem(std::string_view bytes) {
  constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t start = pos;
    char32_t cp = text::utf8::next(bytes, pos);
    // A replacement character written in the text itself decodes to the same value, so the source
    // bytes tell it from a decoding failure.
    if (cp == text::utf8::kReplacement && bytes.substr(start, 3) != kEncodedReplacement)
      return fmt::format("invalid UTF-8 sequence at byte {}", start);
  }
  return std::nullopt;
}

}  // namespace quillmere::ingestion::pipeline
