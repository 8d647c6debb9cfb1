/*
 * Turns the character offsets of search hits into 1-based line numbers. A hit's two offsets go
 * through the cache, which scans a note for its line starts on the first lookup and answers later
 * ones from memory with a binary search.
 */
#include "mcp/engine_tools/line_numbers.hpp"

#include <algorithm>

#include "files/files.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {

// The result is never empty: it starts with 0 even for empty text, and "a\nb" gives {0, 2}.
std::vector<int64_t> line_starts(std::string_view text) {
  std::vector<int64_t> starts{0};
  int64_t offset = 0;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = text::utf8::next(text, pos);
    ++offset;
    if (cp == U'\n') starts.push_back(offset);
  }
  return starts;
}

uint64_t line_of_offset(std::span<const int64_t> starts, int64_t offset) {
  const int64_t at = std::max<int64_t>(offset, 0);
  // Counts the starts at or before the offset, which is the 1-based line: with {0, 2}, offset 1
  // gives 1 and offset 2 gives 2. An offset past the end falls on the last line.
  const auto count = std::upper_bound(starts.begin(), starts.end(), at) - starts.begin();
  return std::max<uint64_t>(static_cast<uint64_t>(count), 1);
}

NoteLineCache::NoteLineCache(std::filesystem::path vault) : vault_(std::move(vault)) {}

std::optional<uint64_t> NoteLineCache::line_number(const std::string& path, int64_t offset) {
  const auto& starts = starts_of(path);
  if (!starts) return std::nullopt;
  return line_of_offset(*starts, offset);
}

const std::optional<std::vector<int64_t>>& NoteLineCache::starts_of(const std::string& path) {
  if (auto found = notes_.find(path); found != notes_.end()) return found->second;
  std::optional<std::vector<int64_t>> starts;
  auto bytes = files::read_whole_file(vault_ / path);
  if (bytes && text::utf8::is_valid(*bytes)) starts = line_starts(*bytes);
  // Failures are stored as well. The returned reference outlives later insertions, since an
  // unordered_map does not move its elements when it grows.
  return notes_.emplace(path, std::move(starts)).first->second;
}

std::optional<LineSpan> hit_line_span(NoteLineCache& cache, const retrieval::SearchHit& hit) {
  if (!hit.start_char || !hit.end_char) return std::nullopt;
  const auto first = cache.line_number(hit.source_path, *hit.start_char);
  const int64_t last_char = *hit.end_char > 0 ? *hit.end_char - 1 : 0;
  const auto last = cache.line_number(hit.source_path, last_char);
  if (!first || !last) return std::nullopt;
  return LineSpan{*first, *last};
}

}  // namespace quillmere::mcp::engine_tools
