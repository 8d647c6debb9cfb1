/*
 * Turns the lines of a block into tags, stage, importance and expiry. One walk splits each line at
 * its first colon and pulls in the lines after it when a bracket or dash list goes on, moving the
 * index past what it takes. The value then goes to the reader for its key, which stores a result
 * or, for stage and importance, may append a warning instead. Tags gather over the whole walk and
 * are put in order only at the end.
 */
#include "ingestion/frontmatter/block_lines.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace quillmere::ingestion::frontmatter {
namespace {

constexpr int64_t kMinImportance = 1;
constexpr int64_t kMaxImportance = 5;

void append_tag(std::string_view piece, std::vector<std::string>& tags) {
  std::string tag = unquote(piece);
  // Drops empty pieces, so "a,,b" gives two tags and "[]" gives none.
  if (!tag.empty()) tags.push_back(std::move(tag));
}

void read_inline_tags(std::string_view value, std::vector<std::string>& tags) {
  // The size check keeps a lone bracket from counting as a pair; a list without brackets is read
  // the same way.
  if (value.size() > 1 && value.front() == '[' && value.back() == ']')
    value = value.substr(1, value.size() - 2);
  size_t start = 0;
  while (true) {
    // After the last comma this is npos; substr cuts the oversized count to what is left, and the
    // loop ends once that piece is added.
    size_t comma = value.find(',', start);
    append_tag(value.substr(start, comma - start), tags);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

// A signed decimal: optional sign, digits only, within 64 bits.
std::optional<int64_t> parse_integer(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a leading minus but no plus, so the sign was removed above and only a minus
  // is put back.
  std::string digits = negative ? "-" + std::string(s) : std::string(s);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone can still exceed 64 bits; from_chars then reports an error and the value counts
  // as no integer.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

void read_importance(std::string_view value, FrontMatter& out) {
  auto parsed = parse_integer(unquote(value));
  if (!parsed) {
    out.warnings.push_back(
        fmt::format("importance is not an integer: {}; using the default 3", value));
    // Leaves out.importance as it was: unset, or the value of an earlier importance line.
    return;
  }
  // A number out of range is kept at the nearest bound: 9 is stored as 5 and 0 as 1, each with a
  // warning.
  int64_t stored = std::clamp(*parsed, kMinImportance, kMaxImportance);
  if (stored != *parsed)
    out.warnings.push_back(fmt::format("importance={} is outside {}~{}; clamped to {}", *parsed,
                                       kMinImportance, kMaxImportance, stored));
  out.importance = stored;
}

void read_stage(std::string_view value, FrontMatter& out) {
  if (auto stage = domain::parse_knowledge_stage(unquote(value))) {
    out.knowledge_stage = stage;
    return;
  }
  out.warnings.push_back(fmt::format(
      "invalid knowledge_stage: {} (expected opinion/digest/raw); using the default raw", value));
}

void read_expiry(std::string_view value, FrontMatter& out) {
  std::string expiry = unquote(value);
  // An empty value, "null" and "~" all leave the expiry as it was.
  if (!expiry.empty() && expiry != "null" && expiry != "~") out.expire_at = std::move(expiry);
}

// An inline list whose "[" line lacks its "]": the number of lines after `first` up to the
// one that closes it, none of them holding a colon (so none would read as a key line); 0
// when no such line closes it.
size_t inline_list_continuation(const std::vector<std::string_view>& lines, size_t first) {
  for (size_t next = first + 1; next < lines.size(); ++next) {
    const std::string_view line = text::trim(lines[next]);
    // Tested before the bracket, so "b: c]" ends the search with 0 and is later read as a line of
    // its own.
    if (line.find(':') != std::string_view::npos) return 0;
    if (line.ends_with(']')) return next - first;
  }
  return 0;
}

}  // namespace

void read_block_lines(const std::vector<std::string_view>& lines, FrontMatter& out) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = text::trim(lines[i]);
    if (line.empty() || line.starts_with('#')) continue;
    // The first colon divides, so later ones stay in the value, as in "expire_at:
    // 2030-01-01T10:00".
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      out.warnings.push_back(fmt::format("ignored an unparsable front matter line: {}", line));
      continue;
    }
    std::string key = text::ascii_lowercase(text::trim(line.substr(0, colon)));
    std::string value(text::trim(line.substr(colon + 1)));
    if (key.empty()) continue;
    // An inline list may go on over several lines, under any key.
    if (value.starts_with('[') && !value.ends_with(']')) {
      // The count is taken once, before i moves. "tags: [a," followed by "b]" gives 1, and the
      // value becomes "[a, b]". With 0 the value stays as it is and no line is consumed.
      for (size_t more = inline_list_continuation(lines, i); more > 0; --more)
        value += " " + std::string(text::trim(lines[++i]));
    }
    if (value.empty()) {
      // A list of dash lines may follow any key; only the tags' items are read.
      while (i + 1 < lines.size() && text::trim(lines[i + 1]).starts_with('-')) {
        // The dash line is consumed for any key; otherwise the main walk would meet it again and
        // could warn about it.
        const std::string_view item = text::trim(lines[++i]).substr(1);
        if (key == "tags") append_tag(item, out.tags);
      }
    }
    if (key == "tags" && !value.empty()) {
      read_inline_tags(value, out.tags);
    } else if (key == "stage" || key == "knowledge_stage") {
      read_stage(value, out);
    } else if (key == "expire_at") {
      read_expiry(value, out);
    } else if (key == "importance") {
      read_importance(value, out);
    }
  }
  // unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(out.tags.begin(), out.tags.end());
  out.tags.erase(std::unique(out.tags.begin(), out.tags.end()), out.tags.end());
}

}  // namespace quillmere::ingestion::frontmatter
