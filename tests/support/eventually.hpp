// Waiting in tests for a condition another thread or process brings about, instead of
// sleeping for a guessed time.
#pragma once

#include <chrono>
#include <thread>

namespace quillmere::testing {

// Polls `done` every `period` until it holds or `limit` has passed; returns whether it held.
// The limit is generous so that a loaded machine slows a test without failing it; a longer
// period suits a condition that is costly to ask (a page script, a request).
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(60),
                std::chrono::milliseconds period = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(period);
  }
  return true;
}

}  // namespace quillmere::testing
