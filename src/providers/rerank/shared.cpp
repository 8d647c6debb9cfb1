/*
 * Creates the process's reranker on first use and hands the same one to later callers.
 * shared_reranker asks a single RerankerCell, whose first get runs shared_reranker_init to load
 * the model.
 */
#include "providers/rerank/shared.hpp"

#include "log/logger.hpp"

namespace quillmere::providers::rerank {

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = log::module_logger("quillmere::providers::rerank");
  return instance;
}

RerankProviderPtr shared_reranker_init(const config::Config& config) {
  auto loaded = load_rerank_model(config.model_cache_dir, config.rerank_model);
  if (!loaded) {
    logger()->warn("reranker unavailable; rerank disabled (retrieval is unaffected): {}",
                   loaded.error().to_string());
    // Callers must be ready for null, which is how a failed load reaches them.
    return nullptr;
  }
  logger()->info("reranker ready model={}", config.rerank_model);
  return std::move(*loaded);
}

RerankProviderPtr RerankerCell::get(const config::Config& config) {
  // A null result is stored too, so a failed load is not tried again. value_ is written only
  // inside call_once, which makes the read below safe without a lock.
  std::call_once(once_, [&] { value_ = shared_reranker_init(config); });
  return value_;
}

RerankProviderPtr shared_reranker(const config::Config& config) {
  static RerankerCell* const cell = new RerankerCell();  // lives until the process ends
  return cell->get(config);
}

}  // namespace quillmere::providers::rerank
