/*
 * Loads a cross-encoder model from the local cache and scores passages against a query with it.
 * load_rerank_model checks the name, opens the model and wraps it in a Reranker. Reranker::rerank
 * then runs score through lock_, and score tokenizes query and passage pairs, runs them in batches
 * and copies one logit per passage into the result.
 */
#include "providers/rerank/reranker.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>

#include "providers/embedding/model_cache.hpp"

namespace quillmere::providers::rerank {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> kSupportedModels = {"bge-reranker-base",
                                                              "bge-reranker-v2-m3"};

}  // namespace

Result<std::shared_ptr<Reranker>> load_rerank_model(const fs::path& cache_dir,
                                                    std::string_view model) {
  // Unknown names are refused before the cache is touched, so they give a configuration error and
  // not a missing-model one.
  if (std::ranges::find(kSupportedModels, model) == kSupportedModels.end()) {
    return fail(Error::config(fmt::format(
        "unsupported rerank model: {} (expected bge-reranker-base / bge-reranker-v2-m3)", model)));
  }
  auto loaded = embedding::OnnxModel::open_cached(cache_dir, model, "logits");
  // An Io error keeps its kind and message. The other failures are reworded below as Provider
  // errors that tell the user which folder to supply.
  if (!loaded && loaded.error().kind() == ErrorKind::Io) return fail(loaded.error());
  if (!loaded) {
    return fail(Error::provider(fmt::format(
        "could not initialize the rerank model: {} (it is never downloaded: put the folder {} "
        "in place under {})",
        loaded.error().message(), embedding::hub_cache_entry_name(model),
        display_path(cache_dir))));
  }
  return std::make_shared<Reranker>(std::string(model), std::move(*loaded));
}

Result<std::vector<float>> Reranker::rerank(std::string_view query,
                                            const std::vector<std::string>& passages) const {
  // An empty list is answered without taking the lock or running the model.
  if (passages.empty()) return std::vector<float>{};
  // score does no locking of its own, so it has to be reached through this call.
  return lock_.run([&] { return score(query, passages); }, "rerank model lock is poisoned",
                   "rerank failed: ");
}

Result<std::vector<float>> Reranker::score(std::string_view query,
                                           const std::vector<std::string>& passages) const {
  std::vector<float> scores(passages.size(), 0.0f);
  std::vector<embedding::tokenizer::Encoding> batch;
  try {
    // The last batch may be smaller: 40 passages run as 16, 16 and 8.
    for (size_t start = 0; start < passages.size(); start += kRerankBatchSize) {
      const size_t end = std::min(passages.size(), start + kRerankBatchSize);
      batch.clear();
      for (size_t i = start; i < end; ++i)
        batch.push_back(model_->tokenizer().encode_pair(query, passages[i]));
      const embedding::Tensor logits = model_->run(batch);
      // The first dimension must equal the number of pairs, otherwise rows could not be assigned
      // to passages.
      if (logits.shape.empty() || logits.shape[0] != static_cast<int64_t>(batch.size())) {
        return fail(Error::provider("rerank failed: the logits do not match the batch"));
      }
      // Values per passage: 16 pairs with 16 values give a stride of 1. With a larger stride the
      // first value of each row is the score; with no values at all the loop is skipped and the
      // scores stay 0.
      const size_t stride = logits.values.size() / batch.size();
      for (size_t row = 0; row < batch.size() && stride > 0; ++row) {
        const size_t index = start + row;
        // Row 3 of the second batch is passage 16 + 3 = 19, which keeps the scores in passage
        // order.
        if (index < scores.size()) scores[index] = logits.values[row * stride];
      }
    }
  } catch (const Ort::Exception& e) {
    // A failure in any batch fails the whole call; scores from earlier batches are not returned.
    return fail(Error::provider(fmt::format("rerank failed: {}", e.what())));
  }
  return scores;
}

}  // namespace quillmere::providers::rerank
