#include "log/logger.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

namespace quillmere::log {

std::shared_ptr<spdlog::logger> module_logger(const std::string& target) {
  static std::mutex creating;
  std::lock_guard lock(creating);
  if (auto existing = spdlog::get(target)) return existing;
  auto created = spdlog::default_logger()->clone(target);
  spdlog::register_logger(created);
  return created;
}

}  // namespace quillmere::log
