/*
 * Turns a question and its embedding into ranked hits, an evidence grade and a context. retrieve
 * fixes the instant, runs retrieve_once and, if that outcome allows it, runs it again with a
 * reduced query. Within a pass the plan steers recall and filtering, the fused ids are resolved to
 * stored rows, and one hit list is then filtered, scored, reranked, cut and expanded in place. The
 * order matters: each step reads what earlier ones wrote into the hits, and the counters record
 * sizes as the list passes through.
 */
#include "retrieval/retrieve.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "async/worker_pool.hpp"
#include "calendar/calendar.hpp"
#include "config/config.hpp"
#include "retrieval/content_words.hpp"
#include "retrieval/context.hpp"
#include "retrieval/diversity.hpp"
#include "retrieval/evidence.hpp"
#include "retrieval/expand.hpp"
#include "retrieval/filters.hpp"
#include "retrieval/fusion.hpp"
#include "retrieval/keyword_retry.hpp"
#include "retrieval/name_match.hpp"
#include "retrieval/plan_merge.hpp"
#include "retrieval/planner/planner.hpp"
#include "retrieval/query_terms.hpp"
#include "retrieval/recall.hpp"
#include "retrieval/rerank.hpp"
#include "retrieval/scoring.hpp"
#include "retrieval/short_doc.hpp"
#include "storage/sqlite/documents.hpp"

namespace quillmere::retrieval {
namespace {

using storage::sqlite::ChunkDocRow;

// The shared configuration, or a private copy with the request's per-question overrides.
class EffectiveConfig {
 public:
  // Copies the settings only when there is something to override, so `shared` must outlive this
  // object in the other case. A request that sets just time_decay to false gets a copy in which
  // prefer_opinion keeps its shared value.
  EffectiveConfig(const config::Config& shared, const RetrievalRequest& request) {
    if (!request.prefer_opinion && !request.time_decay) {
      config_ = &shared;
      return;
    }
    copy_.emplace(shared);
    if (request.prefer_opinion) copy_->prefer_opinion = *request.prefer_opinion;
    if (request.time_decay) copy_->time_decay_enabled = *request.time_decay;
    config_ = &*copy_;
  }
  // config_ may point into this object's own copy_, so a member-wise copy would refer to the
  // settings of the source object.
  EffectiveConfig(const EffectiveConfig&) = delete;
  EffectiveConfig& operator=(const EffectiveConfig&) = delete;

  const config::Config& operator*() const { return *config_; }
  const config::Config* operator->() const { return config_; }

 private:
  std::optional<config::Config> copy_;
  const config::Config* config_ = nullptr;
};

// The stored rows of the fused candidates by chunk id. The archive view may show archived
// chunks (of archived notes); every other view only the current text of its notes.
Result<std::unordered_map<std::string, ChunkDocRow>> load_rows(
    const storage::sqlite::DbPool& pool, std::span<const FusedCandidate> fused,
    domain::Collection view) {
  std::vector<std::string> ids;
  ids.reserve(fused.size());
  for (const FusedCandidate& candidate : fused) ids.push_back(candidate.chunk_id);
  auto rows = view == domain::Collection::ArchiveLib
                  ? storage::sqlite::chunks_by_ids(pool, ids, storage::sqlite::VectorColumn::Omit)
                  : storage::sqlite::active_chunks_by_ids(pool, ids);
  if (!rows) return fail(rows.error());
  std::unordered_map<std::string, ChunkDocRow> by_id;
  by_id.reserve(rows->size());
  // The map drops the order of the rows, so ranking has to come from `fused`. An id without a row
  // is simply absent, and a repeated id keeps its last row.
  for (ChunkDocRow& row : *rows) by_id.insert_or_assign(row.chunk.chunk_id, std::move(row));
  return by_id;
}

struct Recalled {
  std::vector<storage::vectors::VectorHit> vector_hits;
  std::vector<storage::text_index::Bm25Hit> keyword_hits;
};

// The recalls the request's mode asks for. A hybrid pass runs the keyword recall beside the
// vector recall; should both fail, the vector recall's error is the one reported, as when
// they ran one after the other.
Result<Recalled> recall(const RetrievalSources& sources, const RetrievalRequest& request,
                        const RetrievalPlan& plan, std::string_view question,
                        std::span<const float> query_embedding, const config::Config& config) {
  using KeywordHits = Result<std::vector<storage::text_index::Bm25Hit>>;
  Recalled recalled;
  auto by_keyword = [&]() -> KeywordHits {
    return keyword_recall(sources.bm25, keyword_query(question, plan, request, config),
                          config.bm25_recall_k);
  };
  if (request.mode == domain::RetrievalMode::Keyword) {
    auto keyword_hits = by_keyword();
    if (!keyword_hits) return fail(keyword_hits.error());
    recalled.keyword_hits = std::move(*keyword_hits);
    return recalled;
  }
  std::optional<async::Running<KeywordHits>> beside;
  if (request.mode != domain::RetrievalMode::Semantic)
    beside.emplace(async::standing_threads().run(by_keyword));
  // The vector recall runs on the calling thread while the keyword recall, if started, runs on a
  // standing thread.
  auto vector_hits = vector_recall(sources.vectors, query_embedding, config.vector_recall_k);
  // The keyword task is waited for before either error is returned, because by_keyword refers to
  // this call's locals and arguments. In semantic mode nothing was started and a default result
  // takes its place.
  KeywordHits keyword_hits = beside ? beside->get() : KeywordHits{};
  if (!vector_hits) return fail(vector_hits.error());
  if (!keyword_hits) return fail(keyword_hits.error());
  recalled.vector_hits = std::move(*vector_hits);
  recalled.keyword_hits = std::move(*keyword_hits);
  return recalled;
}

bool any_relevant(std::span<const SearchHit> hits, const EvidenceThresholds& thresholds) {
  return std::any_of(hits.begin(), hits.end(),
                     [&](const SearchHit& hit) { return is_relevant(hit, thresholds); });
}

// The filters of the plan. When the preferences the planner read from the question (only
// opinion notes, its own date range) leave no relevant hit of those the vault matched, the
// filters run once more without them and the plan records what was relaxed. The request's
// own filters (view, tags, scope, date range) always hold.
FilterReport filter_hits(std::vector<SearchHit> hits, RetrievalPlan& plan,
                         const RetrievalRequest& request, const EvidenceThresholds& thresholds,
                         int64_t now_ms, RetrievalCounters& counters) {
  const bool stage_preferred = plan.stage_mode == StageMode::OpinionOnly;
  // The request has already been merged into the plan, so a range in the plan counts as the
  // planner's own only if the request brought none.
  const bool range_preferred = plan.time_range && !request.time_range;
  if (!stage_preferred && !range_preferred) return apply_filters(std::move(hits), plan, now_ms);
  // Passes a copy of the hits, since the unfiltered list is needed again if the preferences turn
  // out too strict.
  FilterReport preferred = apply_filters(hits, plan, now_ms);
  if (any_relevant(preferred.hits, thresholds)) return preferred;
  // Only this copy is loosened. The caller's plan keeps its stage mode and range, and gets the
  // relaxed flags only if the second result is used.
  RetrievalPlan relaxed = plan;
  if (stage_preferred) relaxed.stage_mode = StageMode::PreferOpinion;
  if (range_preferred) relaxed.time_range.reset();
  FilterReport fallback = apply_filters(std::move(hits), relaxed, now_ms);
  // If loosening finds nothing relevant either, the stricter result stands and the plan shows no
  // relaxation.
  if (!any_relevant(fallback.hits, thresholds)) return preferred;
  plan.relaxed_stage = stage_preferred;
  plan.relaxed_time_range = range_preferred;
  // With 2 hits left by the strict filters and 7 by the relaxed ones, this records 5.
  counters.kept_by_fallback = fallback.hits.size() - preferred.hits.size();
  return fallback;
}

}  // namespace

Result<RetrievalOutcome> retrieve_once(const RetrievalSources& sources,
                                       const RetrievalRequest& request, std::string_view question,
                                       std::span<const float> query_embedding) {
  const storage::sqlite::DbPool& pool = sources.pool;
  const int64_t now_ms = request.now_ms.value_or(calendar::now_ms());
  RetrievalOutcome outcome;
  outcome.plan = planner::plan(question, request.view, now_ms);
  // The merge has to come before the recall and the filters, which both work from the combined
  // plan.
  merge_request_into_plan(request, outcome.plan);
  const EffectiveConfig effective(sources.config, request);
  const EvidenceThresholds thresholds = EvidenceThresholds::from_config(*effective);
  RetrievalCounters& counters = outcome.counters;

  auto recalled = recall(sources, request, outcome.plan, question, query_embedding, *effective);
  if (!recalled) return fail(recalled.error());
  auto& [vector_hits, keyword_hits] = *recalled;
  counters.vector_count = vector_hits.size();
  counters.bm25_count = keyword_hits.size();
  auto fuse = [&] {
    return rrf_fuse(vector_hits, keyword_hits, effective->vector_weight, effective->bm25_weight,
                    effective->rrf_k);
  };
  std::vector<FusedCandidate> fused = fuse();
  counters.fused_count = fused.size();

  const ContentWords content(question);
  std::vector<SearchHit> hits;
  if (!fused.empty()) {
    auto rows = load_rows(pool, fused, request.view);
    if (!rows) return fail(rows.error());
    // Hits are built from the fused candidates together with their rows, so a candidate whose row
    // was not returned has no text to become evidence.
    hits = rows_to_new_hits<ChunkDocRow>(fused, *rows);
  }
  // Names are matched even when nothing was recalled: a note's file name is in neither index,
  // and in keyword mode it is the only way to a note named as asked ("lechem.md").
  const std::vector<std::string> terms = extract_query_terms(question);
  if (effective->name_match_enabled && !terms.empty()) {
    // Name matches join the same list before filtering, so they go through the same filters and
    // scoring as recalled hits.
    if (auto named = add_name_matches(pool, terms, question, hits); !named)
      return fail(named.error());
  }
  // Only a pass that recalled nothing and matched no name ends here. If candidates were fused but
  // their rows are gone, the empty list still goes through grading and the counters below.
  if (fused.empty() && hits.empty()) {
    outcome.context = build_context({}, ContextOptions{});
    return outcome;
  }

  mark_content_matches(hits, content);
  FilterReport filtered =
      filter_hits(std::move(hits), outcome.plan, request, thresholds, now_ms, counters);
  hits = std::move(filtered.hits);
  counters.after_filter = hits.size();
  counters.dropped_by_filter = filtered.dropped_total();
  counters.dropped_by_tags = filtered.dropped_tags;

  apply_final_scores(hits, *effective, now_ms);
  // The reranker scores only the front of the list, so the hits must be in order before it runs.
  sort_hits(hits);
  auto reranked = rerank::rerank_hits(question, hits, *effective);
  if (!reranked) return fail(reranked.error());
  counters.reranked_count = *reranked;

  // Copied before the relevance cut, so the candidates include hits that are dropped afterwards.
  outcome.candidates = hits;
  counters.dropped_by_relevance = cut_irrelevant(hits, thresholds);
  // Grading sees the relevant hits before the diversity selection and the expansions, so neither a
  // small limit nor added neighbour chunks change the grade.
  outcome.evidence = assess_evidence(hits, thresholds);

  const size_t final_k = request.limit.value_or(effective->final_k);
  DiverseSelection selection =
      select_diverse(std::move(hits), effective->max_chunks_per_doc, final_k);
  counters.dropped_by_diversity = selection.dropped;
  counters.final_count = selection.hits.size();
  // The limit has been applied by now and the expansions come after it: 5 selected hits with 2
  // neighbours and 1 sibling leave final_count at 5, expanded_count at 3 and 8 hits in the
  // outcome.
  outcome.hits = std::move(selection.hits);

  auto neighbours = expand::expand_neighbors(query_embedding, pool, outcome.hits, *effective);
  if (!neighbours) return fail(neighbours.error());
  counters.expanded_count = *neighbours;
  auto siblings = short_doc::expand_short_docs(pool, outcome.hits, *effective);
  if (!siblings) return fail(siblings.error());
  counters.expanded_count += *siblings;

  // Built last so that the context covers the expanded chunks too.
  outcome.context = build_context(outcome.hits, ContextOptions::from_config(*effective));
  return outcome;
}

Result<RetrievalOutcome> retrieve(const RetrievalSources& sources, const RetrievalRequest& request,
                                  std::string_view question,
                                  std::span<const float> query_embedding) {
  // A copy carries the fixed instant, because retrieve_once would otherwise read the clock anew in
  // each pass and a "recent" range could shift between them.
  RetrievalRequest at_one_instant = request;
  if (!at_one_instant.now_ms) at_one_instant.now_ms = calendar::now_ms();
  auto first = retrieve_once(sources, at_one_instant, question, query_embedding);
  // The test for failure comes first, as a failed result has no outcome for keyword_retry_allowed
  // to look at.
  if (!first || !keyword_retry_allowed(*first, at_one_instant, sources.config)) return first;
  std::optional<std::string> retry_query = keyword_retry_query(question);
  if (!retry_query) return first;
  auto retry =
      retrieve_once(sources, keyword_retry_request(at_one_instant), *retry_query, query_embedding);
  if (!retry) return fail(retry.error());
  return choose_retry_outcome(std::move(*first), std::move(*retry), std::move(*retry_query));
}

}  // namespace quillmere::retrieval
