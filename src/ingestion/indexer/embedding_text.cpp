/*
 * Builds the embedding input from a title, a heading path and a chunk's text. The first two are
 * cut by character limits and joined into a prefix, whose token estimate is then taken from the
 * whole budget; the chunk text gets what remains. The prefix itself is not cut to the token
 * budget.
 */
#include "ingestion/indexer/embedding_text.hpp"

#include <algorithm>
#include <vector>

#include "config/config.hpp"
#include "ingestion/char_index.hpp"
#include "text/token_estimate.hpp"
#include "text/unicode.hpp"

namespace quillmere::ingestion::indexer {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

std::string title_part(std::string_view source_title, size_t max_chars) {
  std::string_view title = text::trim(source_title);
  if (title.empty() || max_chars == 0) return {};
  CharIndex chars(title);
  if (chars.size() <= max_chars) return std::string(title);
  // The ellipsis comes on top of the limit, so a cut title has max_chars + 1 characters.
  return std::string(chars.slice(0, max_chars)) + std::string(kEllipsis);
}

std::string heading_part(std::string_view heading_path, const EmbeddingTextLimits& limits) {
  std::vector<std::string_view> levels;
  for (size_t start = 0;;) {
    size_t mark = heading_path.find('>', start);
    std::string_view level = text::trim(heading_path.substr(start, mark - start));
    if (!level.empty()) levels.push_back(level);
    if (mark == std::string_view::npos) break;
    start = mark + 1;
  }
  // At least one level is asked for, but no more than exist, so the start index below cannot go
  // under zero. With 2 levels, "A > B > C" gives "B > C".
  size_t keep = std::min(levels.size(), std::max<size_t>(limits.heading_levels, 1));
  std::string joined;
  for (size_t i = levels.size() - keep; i < levels.size(); ++i) {
    if (!joined.empty()) joined += " > ";
    joined += levels[i];
  }
  CharIndex chars(joined);
  // Cuts from the front because the innermost level stands last. A limit of 0 gives an empty
  // slice, and so no heading.
  std::string_view tail = chars.size() > limits.heading_chars
                              ? chars.slice(chars.size() - limits.heading_chars, chars.size())
                              : std::string_view(joined);
  // The tail can be a view into the local string, so a copy is returned; the cut may also have
  // left a blank in front.
  return std::string(text::trim(tail));
}

std::string body_part(std::string_view chunk_text, size_t budget) {
  std::string_view body = text::trim(chunk_text);
  CharIndex chars(body);
  // The fitting length counts characters, so the cut goes through the index and not through byte
  // offsets.
  return std::string(chars.slice(0, text::fitting_prefix_length(chars.chars(), budget)));
}

}  // namespace

EmbeddingTextLimits EmbeddingTextLimits::from_config(const config::Config& config) {
  return {config.embed_title_chars, config.embed_heading_chars, config.embed_heading_levels,
          config.embed_max_tokens};
}

std::string embedding_text(const EmbeddingSource& chunk, const EmbeddingTextLimits& limits) {
  std::string title = title_part(chunk.source_title, limits.title_chars);
  std::string heading = chunk.heading_path ? heading_part(*chunk.heading_path, limits) : "";
  std::string prefix = heading.empty() ? title : title.empty() ? heading : title + " | " + heading;

  size_t prefix_tokens = text::estimate_tokens(prefix);
  // One token is set aside for the line feed: with a limit of 512 and a prefix of 12, the body
  // gets 499. The test also keeps the unsigned subtraction from wrapping when the prefix uses up
  // the budget.
  std::string body = prefix_tokens + 1 < limits.max_tokens
                         ? body_part(chunk.chunk_text, limits.max_tokens - prefix_tokens - 1)
                         : "";
  // The line feed is added only when both parts exist.
  if (prefix.empty()) return body;
  if (body.empty()) return prefix;
  return prefix + "\n" + body;
}

}  // namespace quillmere::ingestion::indexer
