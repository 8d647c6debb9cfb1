// The auto-ingest: the vault watcher started beside a newly opened engine, and the consumer
// task that turns the watcher's events into log lines and `engine:autoingest` events.
#pragma once

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "notify/watcher.hpp"
#include "state.hpp"

namespace quillmere::desktop {

// The `engine:autoingest` payload of one watcher event (keys in byte order).
nlohmann::json auto_ingest_payload(const notify::WatchEvent& event);

// Consumes `events` until the stream closes: logs each event, sends it through the emitter
// (when there is one) and records it as the latest. Clears the running flag at the end unless
// another watcher has been installed meanwhile.
void auto_ingest_task(AutoIngestHandles handles, notify::WatchEventReceiver events,
                      std::weak_ptr<notify::Watcher> own_watcher, const DesktopState* state);

// Stops the running watcher, then, when the settings turn the auto-ingest on, starts a new one
// on the engine in use with its consumer task. A watcher that cannot start is a warning.
void restart_auto_ingest(AppHandle& app);

}  // namespace quillmere::desktop
