/*
 * Writes indented JSON, replacing malformed UTF-8 where dump would throw by default.
 */
#include "commands/reply_json.hpp"

namespace quillmere::desktop::commands {

std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillmere::desktop::commands
