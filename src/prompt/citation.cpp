/*
 * Rewrites an answer in one pass from left to right: each "[" is tried as a marker, the text
 * between markers is copied through, and the marker itself is replaced by a number or dropped.
 * Numbers are handed out during that pass, so the list of uncited sources can only be built after
 * it.
 */
#include "prompt/citation.hpp"

#include <algorithm>
#include <optional>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::prompt::citation {
namespace {

struct Marker {
  std::string id;
  size_t end = 0;  // byte offset just past the closing "]"
};

// Decodes on a copy of the offset, so the result stays on the first character that is not white
// space, or at the end of the text.
size_t skip_white_space(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    size_t next = pos;
    if (!text::is_white_space(text::utf8::next(text, next))) break;
    pos = next;
  }
  return pos;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// The marker opening at `open` (a "["). The first "]" after it closes it, so matching up to a
// "]" through allowed characters only finds the same marker as cutting at the first "]".
std::optional<Marker> marker_at(std::string_view text, size_t open) {
  size_t pos = skip_white_space(text, open + 1);
  if (pos >= text.size() || (text[pos] != 'S' && text[pos] != 's')) return std::nullopt;
  size_t digits = ++pos;
  while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
  if (pos == digits) return std::nullopt;
  // The letter is normalised but the digits are kept as written: "[ s03 ]" gives S03, which
  // matches only a source with exactly that id.
  std::string id = "S" + std::string(text.substr(digits, pos - digits));
  pos = skip_white_space(text, pos);
  if (pos >= text.size() || text[pos] != ']') return std::nullopt;
  return Marker{std::move(id), pos + 1};
}

bool starts_with_alphanumeric(std::string_view text, size_t pos) {
  return pos < text.size() && text::is_alphanumeric(text::utf8::next(text, pos));
}

// Drops the one space left in front of a removed marker: an ASCII or an ideographic space.
void drop_trailing_space(std::string& out) {
  // Three bytes in UTF-8, so the whole sequence has to go at once; removing one byte would leave
  // broken text.
  constexpr std::string_view kIdeographicSpace = "\u3000";
  if (out.ends_with(' ')) {
    out.pop_back();
  } else if (out.ends_with(kIdeographicSpace)) {
    out.resize(out.size() - kIdeographicSpace.size());
  }
}

const SourceRef* find_source(std::span<const SourceRef> sources, std::string_view id) {
  auto it = std::ranges::find(sources, id, &SourceRef::source_id);
  return it == sources.end() ? nullptr : &*it;
}

// Entries are only appended, so the one at index i carries number i + 1, and a source cited again
// gets its first number back.
std::uint32_t number_for(std::vector<CitedSource>& cited, const SourceRef& source) {
  auto it = std::ranges::find(cited, source.source_id, &CitedSource::source_id);
  if (it != cited.end()) return it->number;
  auto number = static_cast<std::uint32_t>(cited.size() + 1);
  cited.push_back({std::string(source.source_id), std::string(source.chunk_id), number});
  return number;
}

}  // namespace

CitationCheck validate_citations(std::string_view answer, std::span<const SourceRef> sources) {
  CitationCheck check;
  std::string out;
  out.reserve(answer.size());
  // Everything in the answer before this offset has been copied to `out` or dropped as part of a
  // marker.
  size_t copied = 0;
  size_t open = answer.find('[');
  while (open != std::string_view::npos) {
    std::optional<Marker> marker = marker_at(answer, open);
    if (!marker) {
      // In "[[S1]" the first bracket fails and the second matches; `copied` has not moved, so the
      // first bracket is still copied as plain text.
      open = answer.find('[', open + 1);  // an inner "[" may still open a marker
      continue;
    }
    out.append(answer.substr(copied, open - copied));
    if (const SourceRef* source = find_source(sources, marker->id)) {
      out += '[' + std::to_string(number_for(check.cited, *source)) + ']';
    } else {
      // "see [S9] for" becomes "see for", since the space after the marker remains. In "see
      // [S9]for" the space in front is kept, or the two words would run together.
      if (!starts_with_alphanumeric(answer, marker->end)) drop_trailing_space(out);
      check.invalid.push_back(std::move(marker->id));
    }
    copied = marker->end;
    open = answer.find('[', copied);
  }
  out.append(answer.substr(copied));
  check.text = std::string(text::trim(out));

  // `unique` removes only neighbouring duplicates, so the sort must come first. The order is by
  // bytes: S10 precedes S2.
  std::ranges::sort(check.invalid);
  auto duplicates = std::ranges::unique(check.invalid);
  check.invalid.erase(duplicates.begin(), duplicates.end());

  for (const SourceRef& source : sources) {
    auto cited = std::ranges::find(check.cited, source.source_id, &CitedSource::source_id);
    if (cited == check.cited.end()) check.uncited.emplace_back(source.source_id);
  }
  return check;
}

}  // namespace quillmere::prompt::citation
