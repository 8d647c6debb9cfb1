// Everything one retrieval pass produced: the plan, the hits, the evidence blocks, the
// counters and the evidence grade.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "retrieval/context.hpp"
#include "retrieval/hit.hpp"
#include "retrieval/planner/intent.hpp"
#include "retrieval/planner/plan.hpp"

namespace quillmere::retrieval {

struct RetrievalCounters {
  uint64_t vector_count = 0;          // hits of the vector recall
  uint64_t bm25_count = 0;            // hits of the keyword recall
  uint64_t fused_count = 0;           // entries of the fused list
  uint64_t after_filter = 0;          // hits the filters kept
  uint64_t dropped_by_filter = 0;     // all six filter reasons together
  uint64_t dropped_by_relevance = 0;  // removed by the relevance cut
  uint64_t dropped_by_tags = 0;       // the tag share of dropped_by_filter
  uint64_t expanded_count = 0;        // added by neighbour and short-document expansion
  uint64_t reranked_count = 0;        // rerank candidates whose scores were applied
  uint64_t dropped_by_diversity = 0;  // dropped by the diversity selection
  uint64_t final_count = 0;           // kept by the diversity selection
  uint64_t kept_by_fallback = 0;      // filter survivors only because the plan was relaxed

  bool operator==(const RetrievalCounters&) const = default;
};

struct RetrievalOutcome {
  RetrievalPlan plan;                        // of the question as asked
  std::vector<SearchHit> candidates;         // filtered, scored, ordered; before the relevance cut
  std::vector<SearchHit> hits;               // the evidence hits, expansions included
  EvidenceContext context;                   // built from `hits`
  std::optional<std::string> retried_query;  // the keyword query of a successful auto-retry
  RetrievalCounters counters;
  EvidenceStatus evidence = EvidenceStatus::NoEvidence;
};

}  // namespace quillmere::retrieval
