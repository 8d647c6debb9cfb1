// Waiting in tests for a condition another thread or process brings about, instead of
// sleeping for a guessed time.
#pragma once

#include <chrono>
#include <thread>

namespace quillmere::testing {

// Polls `done` until it holds or `limit` has passed; returns whether it held. The limit is
// generous so that a loaded machine slows a test without failing it.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quillmere::testing
