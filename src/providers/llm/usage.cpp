/*
 * Looks up values in parsed JSON, answering a missing or mistyped member with 0 or null.
 * token_count reads one member of an object, while find_pointer walks a path through nested
 * objects and arrays.
 */
#include "providers/llm/usage.hpp"

#include <algorithm>
#include <limits>

namespace quillmere::providers::llm {

uint32_t token_count(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return 0;
  auto it = object.find(name);
  // The parser stores an integer too large for 64 bits as floating point, so such a count becomes
  // 0 and does not reach the clamp below.
  if (it == object.end() || !it->is_number_unsigned()) return 0;
  // A count past what the record holds is kept as the largest it can hold, never wrapped.
  return static_cast<uint32_t>(
      std::min<uint64_t>(it->get<uint64_t>(), std::numeric_limits<uint32_t>::max()));
}

}  // namespace quillmere::providers::llm

namespace quillmere::providers::llm {

// The result points into value and is valid only as long as value is. An empty pointer returns
// value itself; a non-empty one must begin with "/", because the first byte is dropped unchecked.
const nlohmann::json* find_pointer(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* node = &value;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);  // the leading "/"
    const size_t slash = pointer.find('/');
    const std::string token(pointer.substr(0, slash));
    // The remainder keeps its slash for the next round: "/choices/0" gives the token "choices" and
    // leaves "/0".
    pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    if (node->is_object()) {
      auto it = node->find(token);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (node->is_array()) {
      if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
      const size_t index = std::stoul(token);
      if (index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
  }
  return node;
}

}  // namespace quillmere::providers::llm
