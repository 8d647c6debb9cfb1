/*
 * Runs one retrieval pass and, if its evidence is weak, widens the candidate pool with follow-up
 * queries. Each follow-up query is embedded and retrieved through the same pass function, and its
 * candidates are merged into the growing list. The outcome is then rebuilt from that list, since
 * the first pass's grade, selection and context no longer fit it. Errors travel back through
 * Result at each step.
 */
#include "retrieval/two_hop/second_hop.hpp"

#include "config/config.hpp"
#include "retrieval/context.hpp"
#include "retrieval/diversity.hpp"
#include "retrieval/evidence.hpp"
#include "retrieval/expand.hpp"
#include "retrieval/retrieve.hpp"
#include "retrieval/two_hop/follow_up_queries.hpp"
#include "retrieval/two_hop/hit_merge.hpp"

namespace quillmere::retrieval::two_hop {

RetrievalPass retrieval_pass(const RetrievalSources& sources) {
  return [sources](const RetrievalRequest& request, std::string_view query,
                   std::span<const float> embedding) {
    return retrieve(sources, request, query, embedding);
  };
}

Result<RetrievalOutcome> second_hop(const HopSources& sources, const RetrievalRequest& request,
                                    std::string_view query, std::span<const float> embedding) {
  const config::Config& config = sources.config;
  auto first = sources.retrieve(request, query, embedding);
  if (!first) return first;
  // Any one of these conditions ends the call with the first pass's outcome unchanged.
  if (first->evidence != EvidenceStatus::WeakEvidence || sources.embedder == nullptr ||
      !config.two_hop_enabled)
    return first;

  std::vector<std::string> queries = follow_up_queries(query, *first, config.two_hop_max_extra);
  // Also the way out when two_hop_max_extra is 0, before an embedding call is spent.
  if (queries.empty()) return first;
  auto vectors = sources.embedder->embed(queries);
  if (!vectors) return fail(std::move(vectors.error()));

  // Starts from the first pass's candidates, not its selected hits, so that chunks left out of the
  // selection can compete again.
  std::vector<SearchHit> merged = first->candidates;
  // Query i belongs to vector i; the double bound keeps the index inside both lists if their
  // lengths differ.
  for (size_t i = 0; i < queries.size() && i < vectors->size(); ++i) {
    auto follow_up = sources.retrieve(request, queries[i], (*vectors)[i]);
    if (!follow_up) return fail(std::move(follow_up.error()));
    merged = merge_hits(merged, follow_up->candidates);
  }
  // The embedding of the original question is passed on, not that of a follow-up query, so
  // neighbours are expanded against what was asked.
  return rebuild_outcome(sources, request, std::move(*first), std::move(merged), embedding);
}

Result<RetrievalOutcome> rebuild_outcome(const HopSources& sources, const RetrievalRequest& request,
                                         RetrievalOutcome first, std::vector<SearchHit> merged,
                                         std::span<const float> embedding) {
  const config::Config& config = sources.config;
  const EvidenceThresholds thresholds = EvidenceThresholds::from_config(config);
  // The cut works on a copy because the full merged list is returned as the outcome's candidates.
  std::vector<SearchHit> kept = merged;
  const size_t dropped_by_relevance = cut_irrelevant(kept, thresholds);
  const EvidenceStatus evidence = assess_evidence(kept, thresholds);
  DiverseSelection selection = select_diverse(std::move(kept), config.max_chunks_per_doc,
                                              request.limit.value_or(config.final_k));

  // Starts from the first pass's counters and overwrites those of the steps repeated here; the
  // others carry over.
  RetrievalCounters counters = first.counters;
  counters.after_filter = merged.size();
  counters.dropped_by_filter = 0;
  counters.dropped_by_relevance = dropped_by_relevance;
  counters.expanded_count = 0;
  counters.dropped_by_diversity = selection.dropped;
  counters.final_count = selection.hits.size();

  // Runs after final_count is taken, so that counter covers the diversity selection alone and
  // neighbours are reported in expanded_count.
  if (config.expansion_enabled) {
    auto added = expand::expand_neighbors(embedding, sources.pool, selection.hits, config);
    if (!added) return fail(std::move(added.error()));
    counters.expanded_count = *added;
  }

  // Must follow the expansion and precede the move of selection.hits below, as it reads the final
  // list.
  EvidenceContext context = build_context(selection.hits, ContextOptions::from_config(config));
  return RetrievalOutcome{
      .plan = std::move(first.plan),
      .candidates = std::move(merged),
      .hits = std::move(selection.hits),
      .context = std::move(context),
      .retried_query = std::move(first.retried_query),
      .counters = counters,
      .evidence = evidence,
  };
}

}  // namespace quillmere::retrieval::two_hop
