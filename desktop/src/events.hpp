// The event emitter: the shared callable through which any thread sends a named event with a
// JSON payload to every listener of the application (the page of the main window).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::desktop {

// Hands one event (its name and the JSON text of its payload) to the shell for delivery.
// Called from any thread; it must not block on the window.
using EventSink = std::function<void(const std::string& name, const std::string& payload_json)>;

class EventEmitter {
 public:
  explicit EventEmitter(EventSink sink);

  // Drops the event when the name breaks the event-name rule or the payload cannot be
  // serialised; delivery failures are dropped too. Safe from any thread, also concurrently.
  void emit(std::string_view name, nlohmann::ordered_json payload) const;

  // Letters and digits of any script, '-', '/', ':' and '_'; at least one character.
  static bool valid_event_name(std::string_view name);

 private:
  EventSink sink_;
};

using EventEmitterPtr = std::shared_ptr<const EventEmitter>;

}  // namespace quillmere::desktop
