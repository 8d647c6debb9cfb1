// The logger of the language-model client (target "quillmere::providers::llm"). Lines
// name the endpoint, model and outcome; the API key never appears in them.
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace quillmere::providers::llm {

spdlog::logger& logger();

}  // namespace quillmere::providers::llm
