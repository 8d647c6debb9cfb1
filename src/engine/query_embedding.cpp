/*
 * Turns one text into one vector by sending the embedder a batch of one and moving out the first
 * result; a failed call and an empty reply stay separate errors.
 */
#include "engine/query_embedding.hpp"

#include "engine/messages.hpp"
#include "providers/embedding/embed_blocking.hpp"

namespace quillmere::engine {

Result<providers::Embedding> embed_query(const providers::EmbeddingProviderPtr& embedder,
                                         std::string_view text) {
  auto vectors = providers::embedding::embed_blocking(embedder, {std::string(text)});
  if (!vectors) return fail(vectors.error());
  if (vectors->empty()) return fail(Error::provider(std::string(kNoVectorsMessage)));
  return std::move(vectors->front());
}

}  // namespace quillmere::engine
