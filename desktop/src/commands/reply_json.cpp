#include "commands/reply_json.hpp"

#include "text/utf8.hpp"

namespace quillmere::desktop::commands {

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string display(const std::filesystem::path& path) {
  return text::utf8::to_valid_lossy(path.native());
}

}  // namespace quillmere::desktop::commands
