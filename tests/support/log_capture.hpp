// Every log line written while a capture lives, for tests that check what is logged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::testing {

// Every log line written while it lives, whatever the logger.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace quillmere::testing
