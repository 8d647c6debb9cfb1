/*
 * Has the front of a hit list scored by a cross-encoder and hands the scores on. rerank_hits is
 * the entry that reads the settings, while rerank_with works with whatever reranker it is given;
 * the arithmetic and the new order are left to apply_scores. A failed scoring returns before the
 * hits are touched.
 */
#include "retrieval/rerank_step.hpp"

#include <fmt/format.h>

#include <exception>
#include <future>
#include <string>

#include "config/config.hpp"
#include "providers/rerank/shared.hpp"
#include "retrieval/rerank.hpp"

namespace quillmere::retrieval::rerank {
namespace {

Error task_failure(std::string_view cause) {
  return Error::provider(fmt::format("重排任务失败: {}", cause));
}

// The scoring, run on a thread of its own while the caller waits.
Result<std::vector<float>> score_on_worker(const providers::rerank::RerankProvider& reranker,
                                           std::string question,
                                           std::vector<std::string> passages) {
  try {
    auto task = std::async(std::launch::async, [&reranker, question = std::move(question),
                                                passages = std::move(passages)] {
      return reranker.rerank(question, passages);
    });
    // Blocks until the scoring ends. An error the reranker returns as a value comes back as it is;
    // only exceptions are turned into a task_failure.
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
  // One count serves both the passages sent and the check in apply_scores that as many scores came
  // back.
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

}  // namespace quillmere::retrieval::rerank
