// The process-wide reranker: created at the first rerank from the configuration of the
// first caller, never retried after a failure, shared by every engine of the process.
#pragma once

#include <memory>
#include <mutex>

#include <spdlog/logger.h>

#include "config/config.hpp"
#include "providers/rerank/reranker.hpp"

namespace quillmere::providers::rerank {

// The logger of this module's events (target quillmere::providers::rerank).
std::shared_ptr<spdlog::logger> logger();

// Loads the reranker of `config` (model_cache_dir, rerank_model) and logs INFO
// "reranker ready" or WARN "reranker unavailable; ..."; nothing on failure. Never fails.
RerankProviderPtr shared_reranker_init(const config::Config& config);

// A once-only cell: the first get() runs shared_reranker_init, concurrent first callers
// wait for it, and every later get() returns the same value whatever its config.
class RerankerCell {
 public:
  RerankProviderPtr get(const config::Config& config);

 private:
  std::once_flag once_;
  RerankProviderPtr value_;
};

// The process's cell.
RerankProviderPtr shared_reranker(const config::Config& config);

}  // namespace quillmere::providers::rerank
