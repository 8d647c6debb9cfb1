/*
 * Writes the log lines of the semantic retry through one module logger: a hit at info level, a
 * failed retrieval at warning level.
 */
#include <fmt/format.h>

#include "log/logger.hpp"
#include "services/chat_service/chat_service.hpp"

namespace quillmere::services::chat_service {
namespace {

spdlog::logger& logger() {
  // Created on first use and then reused by every later call.
  static const auto instance = log::module_logger("quillmere::services::chat_service");
  return *instance;
}

}  // namespace

void trace_semantic_retry_hit(std::string_view question, std::string_view retry_query,
                              std::string_view grade) {
  logger().info(fmt::format("语义重试命中：{} → {}（{}）", question, retry_query, grade));
}

void trace_semantic_retry_failed(std::string_view error) {
  logger().warn(fmt::format("语义重试失败（忽略）: {}", error));
}

}  // namespace quillmere::services::chat_service
