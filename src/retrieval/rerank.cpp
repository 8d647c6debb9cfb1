/*
 * Raises the final scores of the leading hits by a cross-encoder's judgement and puts the whole
 * list back in order. rerank_hits checks the setting and obtains the shared reranker; rerank_with
 * then takes the passages through score_on_worker to apply_scores. The hits must arrive sorted,
 * since the candidates are simply taken from the front, and they are changed only once a score for
 * each candidate has come back.
 */
#include "retrieval/rerank.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <limits>
#include <string>

#include "config/config.hpp"
#include "log/logger.hpp"
#include "providers/rerank/shared.hpp"
#include "retrieval/scoring.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval::rerank {
namespace {

constexpr float kFlatPosition = 0.5f;

spdlog::logger& logger() {
  static const auto instance = log::module_logger("quillmere::retrieval::rerank");
  return *instance;
}

Error task_failure(std::string_view cause) {
  return Error::provider(fmt::format("重排任务失败: {}", cause));
}

// The scoring, run on a thread of its own while the caller waits.
Result<std::vector<float>> score_on_worker(const providers::rerank::RerankProvider& reranker,
                                           std::string question,
                                           std::vector<std::string> passages) {
  try {
    // The task owns its question and passages but holds the reranker by reference, which works
    // because get() waits in this frame. An exception inside the task is stored and rethrown by
    // get(), so the handlers below cover it as well as a thread that cannot be started.
    auto task = std::async(std::launch::async, [&reranker, question = std::move(question),
                                                passages = std::move(passages)] {
      return reranker.rerank(question, passages);
    });
    return task.get();
  } catch (const std::exception& e) {
    return fail(task_failure(e.what()));
  } catch (...) {
    return fail(task_failure("unknown failure"));
  }
}

}  // namespace

Result<size_t> rerank_with(const providers::rerank::RerankProvider& reranker,
                           std::string_view question, std::vector<SearchHit>& hits,
                           size_t candidates, double weight) {
  if (hits.empty()) return size_t{0};
  const size_t count = candidate_count(candidates, hits.size());
  auto scores = score_on_worker(reranker, std::string(question), passages(hits, count));
  if (!scores) return fail(scores.error());
  return apply_scores(hits, *scores, count, weight);
}

Result<size_t> rerank_hits(std::string_view question, std::vector<SearchHit>& hits,
                           const config::Config& config) {
  if (!config.rerank_enabled) return size_t{0};
  auto reranker = providers::rerank::shared_reranker(config);
  if (!reranker) return size_t{0};
  return rerank_with(*reranker, question, hits, config.rerank_candidates, config.rerank_weight);
}

size_t candidate_count(size_t rerank_candidates, size_t hit_count) {
  // A setting of 0 still scores one hit; 20 with 3 hits gives 3, and an empty list gives 0.
  return std::min(std::max<size_t>(rerank_candidates, 1), hit_count);
}

std::vector<std::string> passages(std::span<const SearchHit> hits, size_t count) {
  std::vector<std::string> texts;
  texts.reserve(std::min(count, hits.size()));
  // The count is bounded again here because span::first requires a count within the span.
  for (const SearchHit& hit : hits.first(std::min(count, hits.size())))
    texts.push_back(std::string(text::utf8::leading_chars(hit.chunk_text, kPassageMaxChars)));
  return texts;
}

size_t apply_scores(std::vector<SearchHit>& hits, std::span<const float> scores, size_t count,
                    double weight) {
  if (scores.size() != count || count > hits.size()) {
    trace_score_count_mismatch(count, scores.size());
    return 0;
  }
  float lowest = std::numeric_limits<float>::infinity();
  float highest = -std::numeric_limits<float>::infinity();
  for (float s : scores) {
    if (std::isnan(s)) continue;
    lowest = std::min(lowest, s);
    highest = std::max(highest, s);
  }
  const float spread = highest - lowest;
  // Scores 0.2, 0.6 and 1.0 with weight 0.4 give positions 0, 0.5 and 1, so the factors are 1.0,
  // 1.2 and 1.4. The hits after `count` keep their scores but take part in the sort.
  for (size_t i = 0; i < count; ++i) {
    float position = kFlatPosition;
    // Without a real spread the division would be by zero or by noise, so the candidates share one
    // factor, 1.2 at weight 0.4, and keep their order.
    if (spread > std::numeric_limits<float>::epsilon())
      position = std::clamp((scores[i] - lowest) / spread, 0.0f, 1.0f);
    hits[i].final_score *= 1.0 + static_cast<double>(position) * weight;
  }
  sort_hits(hits);
  return count;
}

void trace_score_count_mismatch(size_t want, size_t got) {
  logger().warn("重排返回的分数条数与候选不一致，本次跳过 want={} got={}", want, got);
}

}  // namespace quillmere::retrieval::rerank
