// The cross-encoder reranker: reads a question and a passage together and scores how
// well the passage answers it (the model's raw "logits" value, higher is better).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "providers/embedding/model_lock.hpp"
#include "providers/embedding/onnx_model.hpp"

namespace quillmere::providers::rerank {

// Pairs per inference run.
inline constexpr size_t kRerankBatchSize = 16;

class RerankProvider {
 public:
  virtual ~RerankProvider() = default;
  virtual std::string_view model_name() const = 0;
  // One score per passage, in passage order; blocks for the whole computation.
  virtual Result<std::vector<float>> rerank(std::string_view query,
                                            const std::vector<std::string>& passages) const = 0;
};

using RerankProviderPtr = std::shared_ptr<const RerankProvider>;

class Reranker final : public RerankProvider {
 public:
  Reranker(std::string model_name, std::unique_ptr<embedding::OnnxModel> model)
      : model_name_(std::move(model_name)), model_(std::move(model)) {}

  std::string_view model_name() const override { return model_name_; }
  Result<std::vector<float>> rerank(std::string_view query,
                                    const std::vector<std::string>& passages) const override;

 private:
  Result<std::vector<float>> score(std::string_view query,
                                   const std::vector<std::string>& passages) const;

  std::string model_name_;
  std::unique_ptr<embedding::OnnxModel> model_;
  mutable embedding::ModelLock lock_;
};

// Loads a supported reranker from the cache folder. Nothing is downloaded: a model that
// is not in the cache fails with a text naming the folder to put it in.
Result<std::shared_ptr<Reranker>> load_rerank_model(const std::filesystem::path& cache_dir,
                                                    std::string_view model);

}  // namespace quillmere::providers::rerank
