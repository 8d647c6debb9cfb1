// The exclusive lock around a loaded model, which remembers that a holder ended
// abnormally (an unexpected exception escaped while it held the lock). Once broken it
// stays broken for the model's lifetime.
#pragma once

#include <exception>
#include <mutex>
#include <string>

#include "error.hpp"

namespace quillmere::providers::embedding {

class ModelLock {
 public:
  // Runs `body` (returning Result<T>) while holding the lock. Fails with
  // `poisoned_message` when the lock is broken. An exception escaping `body` breaks the
  // lock and becomes a Provider error `failure_prefix` + its text.
  template <class Body>
  auto run(Body&& body, const char* poisoned_message, const char* failure_prefix)
      -> decltype(body()) {
    std::lock_guard guard(mutex_);
    if (poisoned_) return fail(Error::provider(poisoned_message));
    try {
      return body();
    } catch (const std::exception& e) {
      poisoned_ = true;
      return fail(Error::provider(std::string(failure_prefix) + e.what()));
    } catch (...) {
      poisoned_ = true;
      return fail(Error::provider(std::string(failure_prefix) + "unknown exception"));
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

}  // namespace quillmere::providers::embedding
