/*
 * Collects log lines by attaching one shared sink to the default logger and to the registered
 * ones, and detaching it on destruction. Loggers registered after the constructor ran are reached
 * only if they share those sinks.
 */
#include "support/log_capture.hpp"

#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace quillmere::testing {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    // The base sink holds this same mutex while it calls sink_it_, so copying here is safe against
    // threads still logging.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                        std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  auto fallback = spdlog::default_logger();
  fallback->sinks().push_back(sink_);
  fallback->set_level(spdlog::level::trace);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
    // The default logger is normally registered too; without this test its lines would be captured
    // twice.
    if (logger != fallback) logger->sinks().push_back(sink_);
    logger->set_level(spdlog::level::trace);
  });
}

LogCapture::~LogCapture() {
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
    auto& sinks = logger->sinks();
    std::erase(sinks, sink_);
  });
}

std::vector<std::string> LogCapture::lines() const {
  return sink_->lines();
}

bool LogCapture::contains(std::string_view text) const {
  for (const auto& line : lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace quillmere::testing
