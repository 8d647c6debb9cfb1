// The one embedding of a question or search query, computed off the caller's thread.
#pragma once

#include <string_view>

#include "error.hpp"
#include "providers/provider.hpp"

namespace quillmere::engine {

// The first vector the model returns for the unchanged text; Provider error
// kNoVectorsMessage when it returns none.
Result<providers::Embedding> embed_query(const providers::EmbeddingProviderPtr& embedder,
                                         std::string_view text);

}  // namespace quillmere::engine
