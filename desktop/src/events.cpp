#include "events.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::desktop {

EventEmitter::EventEmitter(EventSink sink) : sink_(std::move(sink)) {}

bool EventEmitter::valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  if (!text::utf8::is_valid(name)) return false;
  for (size_t pos = 0; pos < name.size();) {
    char32_t c = text::utf8::next(name, pos);
    if (c == U'-' || c == U'/' || c == U':' || c == U'_') continue;
    if (!text::is_alphanumeric(c)) return false;
  }
  return true;
}

void EventEmitter::emit(std::string_view name, nlohmann::ordered_json payload) const {
  if (!sink_ || !valid_event_name(name)) return;
  std::string text;
  try {
    text = payload.dump();
  } catch (const nlohmann::ordered_json::exception&) {
    return;  // a text that is not UTF-8 cannot be sent
  }
  try {
    sink_(std::string(name), text);
  } catch (...) {
    // Delivery failures are not the sender's concern.
  }
}

}  // namespace quillmere::desktop
