/*
 * Serialises JSON on one line, replacing invalid UTF-8 rather than throwing.
 */
#include "text/compact_json.hpp"

namespace quillmere::text {

std::string to_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillmere::text
