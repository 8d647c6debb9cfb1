/*
 * Runs the provider's embedding call on another thread and waits for it, turning an exception into
 * an error result.
 */
#include "providers/embedding/embed_blocking.hpp"

#include <future>

namespace quillmere::providers::embedding {

Result<std::vector<Embedding>> embed_blocking_task(const EmbeddingProviderPtr& provider,
                                                   const std::vector<std::string>& texts) {
  return provider->embed(texts);
}

Result<std::vector<Embedding>> embed_blocking(EmbeddingProviderPtr provider,
                                              std::vector<std::string> texts) {
  try {
    // `launch::async` forces a separate thread; a deferred task would run inside `get()` on the
    // caller's own. The arguments are moved into the lambda, so the task owns them.
    auto task =
        std::async(std::launch::async, [provider = std::move(provider), texts = std::move(texts)] {
          return embed_blocking_task(provider, texts);
        });
    // Rethrows what the task threw; an error the provider returned passes through unchanged.
    return task.get();
  } catch (const std::exception& e) {
    return fail(Error::provider(std::string("embedding task failed: ") + e.what()));
  }
}

}  // namespace quillmere::providers::embedding
