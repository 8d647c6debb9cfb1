// The requests a transport is handling, by id, so that a client's
// "notifications/cancelled" can stop the one it names.
#pragma once

#include <list>
#include <mutex>
#include <stop_token>

#include "mcp/json_text.hpp"

namespace quillmere::mcp {

class RunningCalls {
 public:
  // One request while it runs; its token stops when a cancellation names its id.
  class Entry {
   public:
    Entry(RunningCalls& calls, const Json& id);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    std::stop_token token() const { return stop_.get_token(); }
    bool cancelled() const { return stop_.stop_requested(); }

   private:
    RunningCalls& calls_;
    std::list<std::pair<Json, std::stop_source>>::iterator it_;
    std::stop_source stop_;
  };

  // Stops every running request whose id equals the cancellation's "requestId".
  void cancel(const Json& notification_params);

 private:
  std::mutex mutex_;
  std::list<std::pair<Json, std::stop_source>> running_;
};

// True for a "notifications/cancelled" message (a notification: no "id").
bool is_cancellation(const Json& message);

}  // namespace quillmere::mcp
