// Opening an engine on a thread of its own, so that the caller can go on meanwhile or wait
// for it: the opening starts when the object is made, and `wait` hands out its engine or its
// failure once it is done. What the opener reports on the way (progress, log lines) it
// reports from that thread.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "engine/engine.hpp"

namespace quillmere::engine {

class EngineOpening {
 public:
  using Opened = Result<EnginePtr>;
  using Opener = std::function<Opened()>;
  // Runs `body` on a new thread of the caller's kind, or gives the text that explains why
  // none could be started.
  using ThreadStart = std::function<std::optional<std::string>(std::function<void()> body)>;

  // Starts `open` on a thread that the object's end waits for; throws std::system_error
  // when no thread can be started.
  explicit EngineOpening(Opener open);
  // Starts `open` on a thread that `start` makes (and that the object does not wait for);
  // when `start` refuses, the opening fails with its text.
  EngineOpening(Opener open, const ThreadStart& start);
  EngineOpening(const EngineOpening&) = delete;
  EngineOpening& operator=(const EngineOpening&) = delete;

  // Blocks until the opening is done and hands out its engine or its failure; an exception
  // that escaped the opener is thrown here. Called at most once.
  Opened wait();
  // True once the opening has ended, whatever its outcome.
  bool done() const;

 private:
  // The thread's work: runs `open`, releases what it captured, then hands the outcome over.
  static std::function<void()> body(Opener open, std::shared_ptr<std::promise<Opened>> promise);

  std::future<Opened> outcome_;
  // Last: joined before the outcome's channel goes away.
  std::jthread thread_;
};

}  // namespace quillmere::engine
