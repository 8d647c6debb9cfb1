/*
 * Creates the module's logger on first use and returns that same instance afterwards.
 */
#include "providers/llm/log.hpp"

#include "log/logger.hpp"

namespace quillmere::providers::llm {

spdlog::logger& logger() {
  static const auto instance = log::module_logger("quillmere::providers::llm");
  return *instance;
}

}  // namespace quillmere::providers::llm
