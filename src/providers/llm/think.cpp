/*
 * Cuts reasoning blocks out of answer text. strip_think scans a complete text, while
 * ThinkFilter::push works delta by delta, carrying undecided bytes in pending_ and remembering in
 * in_think_ whether it is inside a block. Both search for the tag names without the closing
 * bracket, so an opening tag with attributes is found too.
 */
#include "providers/llm/think.hpp"

#include <algorithm>

#include "text/unicode.hpp"

namespace quillmere::providers::llm {
namespace {

constexpr std::string_view kOpen = "<think";
constexpr std::string_view kClose = "</think";

// Length of the longest suffix of `text`, at most `limit` bytes, that begins `tag`.
size_t partial_tag_suffix(std::string_view text, std::string_view tag, size_t limit) {
  // A full tag is left to the caller's own search, so k starts at most one byte below the tag
  // length. For "a <th" and "<think", k falls from 5 to 3, where "<th" matches.
  for (size_t k = std::min({limit, text.size(), tag.size() - 1}); k > 0; --k) {
    if (text.substr(text.size() - k) == tag.substr(0, k)) return k;
  }
  return 0;
}

}  // namespace

std::string strip_think(std::string_view text) {
  std::string result;
  std::string_view rest = text;
  while (true) {
    size_t open = rest.find(kOpen);
    if (open == std::string_view::npos) {
      result.append(rest);
      break;
    }
    result.append(rest.substr(0, open));
    // Searching from the opening tag keeps a stray closing tag in front of it from ending the
    // block.
    size_t close = rest.find(kClose, open);
    if (close == std::string_view::npos) break;
    size_t end = rest.find('>', close);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::string(text::trim(result));
}

std::string ThinkFilter::push(std::string_view delta) {
  pending_.append(delta);
  std::string visible;
  while (true) {
    if (!in_think_) {
      size_t open = pending_.find(kOpen);
      if (open == std::string::npos) {
        // With "Hi <t" pending, "Hi " is released and "<t" stays, since the next delta may
        // complete the tag. If it does not, the held bytes are released then.
        size_t keep = partial_tag_suffix(pending_, kOpen, 5);
        visible.append(pending_, 0, pending_.size() - keep);
        pending_.erase(0, pending_.size() - keep);
        return visible;
      }
      visible.append(pending_, 0, open);
      pending_.erase(0, open + kOpen.size());
      // The rest of the opening tag, when it has arrived; otherwise it is dropped
      // later together with the block.
      size_t tag_end = pending_.find('>');
      if (tag_end != std::string::npos) pending_.erase(0, tag_end + 1);
      in_think_ = true;
      continue;
    }
    size_t close = pending_.find(kClose);
    if (close == std::string::npos) {
      // Block text is dropped as it arrives, apart from a tail that may begin the closing tag, so
      // a long block does not pile up in pending_.
      size_t keep = partial_tag_suffix(pending_, kClose, 6);
      pending_.erase(0, pending_.size() - keep);
      return visible;
    }
    size_t tag_end = pending_.find('>', close);
    if (tag_end == std::string::npos) return visible;  // closing tag not complete yet
    pending_.erase(0, tag_end + 1);
    in_think_ = false;
  }
}

}  // namespace quillmere::providers::llm
