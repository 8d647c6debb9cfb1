#include "providers/llm/log.hpp"

#include <spdlog/spdlog.h>

namespace quillmere::providers::llm {

spdlog::logger& logger() {
  static const std::shared_ptr<spdlog::logger> instance = [] {
    constexpr const char* kTarget = "quillmere::providers::llm";
    if (auto existing = spdlog::get(kTarget)) return existing;
    auto created = spdlog::default_logger()->clone(kTarget);
    try {
      spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
      if (auto registered = spdlog::get(kTarget)) return registered;  // another thread won
    }
    return created;
  }();
  return *instance;
}

}  // namespace quillmere::providers::llm
