/*
 * Creates named loggers on demand and can redirect them all to standard error. One mutex guards
 * both, so no logger is cloned here while the default is being swapped.
 */
#include "log/logger.hpp"

#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace quillmere::log {
namespace {

std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::shared_ptr<spdlog::logger> module_logger(const std::string& target) {
  std::lock_guard lock(registry_lock());
  // Looked up and registered under one lock, since spdlog throws when a name is registered twice.
  if (auto existing = spdlog::get(target)) return existing;
  auto created = spdlog::default_logger()->clone(target);
  spdlog::register_logger(created);
  return created;
}

void send_all_to_stderr() {
  std::lock_guard lock(registry_lock());
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  const auto previous = spdlog::default_logger();
  auto replacement = std::make_shared<spdlog::logger>(previous->name(), sink);
  replacement->set_level(previous->level());
  replacement->flush_on(previous->flush_level());
  spdlog::set_default_logger(replacement);
  // Each logger holds its own sink list, so replacing the default alone would leave existing
  // loggers on their old sinks.
  spdlog::apply_all(
      [&](const std::shared_ptr<spdlog::logger>& logger) { logger->sinks().assign(1, sink); });
}

}  // namespace quillmere::log
