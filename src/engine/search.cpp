/*
 * Answers a search with the not-built error and ignores its arguments; with_parts still runs
 * first, so a rebuilding engine says so instead.
 */
#include "engine/engine.hpp"
#include "engine/not_built.hpp"

namespace quillmere::engine {

Result<retrieval::RetrievalOutcome> Engine::search(std::string_view,
                                                   const retrieval::RetrievalRequest&) const {
  return with_parts([&](const EngineParts&) -> Result<retrieval::RetrievalOutcome> {
    return fail(not_built_yet("search", "the hybrid retrieval pass"));
  });
}

}  // namespace quillmere::engine
