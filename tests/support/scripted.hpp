// Stand-ins for the chat tests that must force an exact retrieval outcome or an embedder
// that returns fewer vectors than asked for; everything else in these tests is real.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "providers/provider.hpp"
#include "retrieval/context.hpp"
#include "retrieval/outcome.hpp"
#include "retrieval/request.hpp"
#include "retrieval/two_hop/second_hop.hpp"

namespace quillmere::chat_testing {

using retrieval::EvidenceStatus;
using retrieval::QueryIntent;
using retrieval::RetrievalOutcome;
using retrieval::SearchHit;

inline SearchHit hit(std::string chunk_id, std::string doc_id, std::optional<float> distance,
                     std::optional<float> bm25 = std::nullopt) {
  SearchHit h;
  h.chunk_id = std::move(chunk_id);
  h.doc_id = doc_id;
  h.source_path = doc_id + ".md";
  h.source_title = "Title " + doc_id;
  h.source_type = "note";
  h.chunk_text = "text of " + h.chunk_id;
  h.vector_distance = distance;
  h.bm25_score = bm25;
  h.doc_mtime_ms = 1700000000123;
  return h;
}

// An outcome whose candidates and hits are `hits`, with their evidence blocks.
inline RetrievalOutcome outcome(std::vector<SearchHit> hits, EvidenceStatus evidence,
                                QueryIntent intent = QueryIntent::Fact, std::string query = "q") {
  RetrievalOutcome out;
  out.plan.intent = intent;
  out.plan.query = std::move(query);
  out.candidates = hits;
  out.context = retrieval::build_context(hits, retrieval::ContextOptions{});
  out.hits = std::move(hits);
  out.evidence = evidence;
  out.counters.vector_count = 7;
  out.counters.final_count = out.hits.size();
  return out;
}

// Answers each retrieval with the next queued result and records what it was asked.
class ScriptedRetrieval {
 public:
  struct Call {
    std::string query;
    std::vector<float> embedding;
    retrieval::RetrievalRequest request;
  };

  void push(Result<RetrievalOutcome> result) { results_.push_back(std::move(result)); }

  retrieval::two_hop::RetrievalPass pass() {
    return [this](const retrieval::RetrievalRequest& request, std::string_view query,
                  std::span<const float> embedding) -> Result<RetrievalOutcome> {
      calls.push_back({std::string(query), {embedding.begin(), embedding.end()}, request});
      if (results_.empty()) return fail(Error::invalid("no scripted retrieval left"));
      auto next = std::move(results_.front());
      results_.pop_front();
      return next;
    };
  }

  std::vector<Call> calls;

 private:
  std::deque<Result<RetrievalOutcome>> results_;
};

// Returns a vector per text up to `limit` vectors, each [index + 1], or the given error.
class ScriptedEmbedder final : public providers::EmbeddingProvider {
 public:
  explicit ScriptedEmbedder(size_t limit = 100, std::optional<Error> error = std::nullopt)
      : limit_(limit), error_(std::move(error)) {}

  std::string_view model_name() const override { return "scripted"; }
  size_t dim() const override { return 1; }
  Result<std::vector<providers::Embedding>> embed(
      const std::vector<std::string>& texts) const override {
    asked.push_back(texts);
    if (error_) return fail(*error_);
    std::vector<providers::Embedding> vectors;
    for (size_t i = 0; i < texts.size() && i < limit_; ++i)
      vectors.push_back({static_cast<float>(i + 1)});
    return vectors;
  }

  mutable std::vector<std::vector<std::string>> asked;

 private:
  size_t limit_;
  std::optional<Error> error_;
};

}  // namespace quillmere::chat_testing
