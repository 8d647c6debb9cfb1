// Module loggers: one spdlog logger per module target ("quillmere::providers::llm"),
// sharing the default logger's sinks and level.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace quillmere::log {

// Returns the logger of `target`, creating it on first use from the default logger.
// Safe to call from any thread.
std::shared_ptr<spdlog::logger> module_logger(const std::string& target);

}  // namespace quillmere::log
