/*
 * Runs an opener on another thread and carries its result or exception through a promise to the
 * future that wait and done read.
 */
#include "engine/engine_opening.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace quillmere::engine {

std::function<void()> EngineOpening::body(Opener open,
                                          std::shared_ptr<std::promise<Opened>> promise) {
  return [open = std::move(open), promise = std::move(promise)]() mutable {
    std::optional<Opened> outcome;
    std::exception_ptr fault;
    try {
      outcome = open();
    } catch (...) {
      fault = std::current_exception();
    }
    // Releases this copy's captures before the promise is fulfilled, so a caller woken by wait
    // does not overlap with that release.
    open = nullptr;
    if (fault)
      promise->set_exception(fault);
    else
      promise->set_value(std::move(*outcome));
  };
}

EngineOpening::EngineOpening(Opener open) {
  auto promise = std::make_shared<std::promise<Opened>>();
  outcome_ = promise->get_future();
  thread_ = std::jthread(body(std::move(open), std::move(promise)));
}

EngineOpening::EngineOpening(Opener open, const ThreadStart& start) {
  auto promise = std::make_shared<std::promise<Opened>>();
  outcome_ = promise->get_future();
  // The promise is copied, not moved, because a refusal is reported through it here.
  if (auto refused = start(body(std::move(open), promise)))
    promise->set_value(fail_shown(std::move(*refused)));
}

EngineOpening::Opened EngineOpening::wait() {
  // Empties the future, so done must not be called afterwards.
  return outcome_.get();
}

bool EngineOpening::done() const {
  return outcome_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace quillmere::engine
