// Handing work from any thread to the GTK main loop, where every GTK and WebKit call happens.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace quillmere::desktop {

// Runs `task` on the main loop, after what was handed over before it.
void run_on_main(std::function<void()> task);

// The thread that runs the main loop: the one that made this object.
class MainThread {
 public:
  bool is_current() const { return std::this_thread::get_id() == id_; }

  // Runs `task` on the main loop and returns its value; directly when called there.
  template <class T>
  T call_and_wait(std::function<T()> task) const {
    if (is_current()) return task();
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    run_on_main([promise, task = std::move(task)] { promise->set_value(task()); });
    return result.get();
  }

 private:
  std::thread::id id_ = std::this_thread::get_id();
};

}  // namespace quillmere::desktop
