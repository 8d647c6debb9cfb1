/*
 * Computes the final score of each hit and defines the order used for sorting. apply_final_scores
 * multiplies the fused score by small factors and adds a name bonus; it does not sort, so
 * sort_hits has to follow. The order itself rests on ranks_before, which hit_order applies to two
 * hits.
 */
#include "retrieval/scoring.hpp"

#include <algorithm>
#include <cmath>

#include "config/config.hpp"
#include "retrieval/calendar.hpp"

namespace quillmere::retrieval {
namespace {

constexpr double kNameBonus = 0.03;

// Importance 1, 3 and 5 give 1.0, 1.075 and 1.15; values outside 1 to 5 count as the nearer end.
double importance_factor(int64_t importance) {
  double clamped = static_cast<double>(std::clamp<int64_t>(importance, 1, 5));
  return 1.0 + 0.15 * ((clamped - 1.0) * 0.25);
}

double stage_weight(domain::KnowledgeStage stage) {
  switch (stage) {
    case domain::KnowledgeStage::Opinion:
      return 1.2;
    case domain::KnowledgeStage::Digest:
      return 1.1;
    case domain::KnowledgeStage::Raw:
      return 1.0;
  }
  return 1.0;
}

// The factor falls from 1.1 for a fresh note towards 0.9. At an age equal to half_life_days it is
// about 0.974, and a modification time in the future counts as age 0.
double time_factor(int64_t doc_mtime_ms, double half_life_days, int64_t now_ms) {
  if (half_life_days <= 0.0) return 1.1;
  int64_t age_ms = now_ms > doc_mtime_ms ? now_ms - doc_mtime_ms : 0;
  double days = static_cast<double>(age_ms) / static_cast<double>(calendar::kMsPerDay);
  return 0.9 + 0.2 * std::exp(-days / half_life_days);
}

}  // namespace

void apply_final_scores(std::span<SearchHit> hits, const config::Config& config, int64_t now_ms) {
  for (SearchHit& hit : hits) {
    double stage = config.prefer_opinion ? stage_weight(hit.knowledge_stage) : 1.0;
    double time = config.time_decay_enabled
                      ? time_factor(hit.doc_mtime_ms, config.time_decay_half_life, now_ms)
                      : 1.0;
    double bonus = kNameBonus * std::clamp(hit.name_score, 0.0, 1.0);
    // The bonus stands outside the product, so a hit with an rrf_score of 0 can still rank by
    // name. Importance 3, stage 1.2, time 1.0, rrf_score 0.02 and name score 0.5 give 0.0258 +
    // 0.015 = 0.0408.
    hit.final_score = importance_factor(hit.importance) * stage * time * hit.rrf_score + bonus;
  }
}

bool ranks_before(double score_a, std::string_view id_a, double score_b, std::string_view id_b) {
  if (score_a > score_b) return true;
  if (score_a < score_b) return false;
  return id_a < id_b;
}

bool hit_order(const SearchHit& a, const SearchHit& b) {
  return ranks_before(a.final_score, a.chunk_id, b.final_score, b.chunk_id);
}

void sort_hits(std::vector<SearchHit>& hits) {
  if (hits.size() < 2) return;
  std::stable_sort(hits.begin(), hits.end(), hit_order);
}

}  // namespace quillmere::retrieval
