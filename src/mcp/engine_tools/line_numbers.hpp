// Line numbers of character offsets in the vault's notes, for search hits. Offsets count
// Unicode scalar values; only a line feed starts a new line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "retrieval/hit.hpp"

namespace quillmere::mcp::engine_tools {

// The offsets at which the lines of `text` begin: 0, then one past every line feed.
std::vector<int64_t> line_starts(std::string_view text);

// The 1-based line holding `offset` (a negative offset counts as 0).
uint64_t line_of_offset(std::span<const int64_t> starts, int64_t offset);

// Reads each note at most once and remembers its line starts, or that it could not be read
// (missing, unreadable, not UTF-8). Belongs to one call; not shared between threads.
class NoteLineCache {
 public:
  explicit NoteLineCache(std::filesystem::path vault);

  // The line of `offset` in the note at the vault-relative `path`, or none when the note
  // cannot be read.
  std::optional<uint64_t> line_number(const std::string& path, int64_t offset);

 private:
  const std::optional<std::vector<int64_t>>& starts_of(const std::string& path);

  std::filesystem::path vault_;
  std::unordered_map<std::string, std::optional<std::vector<int64_t>>> notes_;
};

struct LineSpan {
  uint64_t first = 0;
  uint64_t last = 0;  // the line of the chunk's last character
};

// The lines a hit covers; none without both offsets or when its note cannot be read.
std::optional<LineSpan> hit_line_span(NoteLineCache& cache, const retrieval::SearchHit& hit);

}  // namespace quillmere::mcp::engine_tools
