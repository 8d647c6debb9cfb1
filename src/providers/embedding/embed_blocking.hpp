// Embedding from a task that must not block its own thread for the whole computation:
// the work moves to a thread of its own and the caller waits for the result.
#pragma once

#include <string>
#include <vector>

#include "error.hpp"
#include "providers/provider.hpp"

namespace quillmere::providers::embedding {

// What embed yields, computed on a separate blocking thread. A task that ends abnormally
// gives the Provider error "embedding task failed: {}".
Result<std::vector<Embedding>> embed_blocking(EmbeddingProviderPtr provider,
                                              std::vector<std::string> texts);

// The body of that blocking task.
Result<std::vector<Embedding>> embed_blocking_task(const EmbeddingProviderPtr& provider,
                                                   const std::vector<std::string>& texts);

}  // namespace quillmere::providers::embedding
