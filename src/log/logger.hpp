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

// Points the default logger and every logger registered so far at standard error, keeping
// their levels; module loggers created later inherit it from the default. For the agent
// server, whose standard output carries protocol lines only.
void send_all_to_stderr();

}  // namespace quillmere::log
