// The local embedding model: an ONNX text encoder from the model cache, run on the
// CPU, pooled to one unit-length vector per text. Never downloads anything.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "error.hpp"
#include "providers/embedding/model_lock.hpp"
#include "providers/embedding/onnx_model.hpp"
#include "providers/provider.hpp"

namespace quillmere::providers::embedding {

// Embedded once per load to learn the model's real dimension.
inline constexpr std::string_view kProbeText = "维度探测";
// Texts per inference run.
inline constexpr size_t kEmbedBatchSize = 256;

class LocalEmbeddingProvider final : public EmbeddingProvider {
 public:
  // Checks the cache for `embedding_model` under `model_cache_dir`, loads it and
  // requires its probed dimension to equal `embedding_dim`. Blocks while loading.
  static Result<std::shared_ptr<LocalEmbeddingProvider>> from_config(const config::Config& config);

  std::string_view model_name() const override { return model_name_; }
  size_t dim() const override { return dim_; }
  // Unit-length vectors of dim() floats, in input order; blocks for the whole run.
  Result<std::vector<Embedding>> embed(const std::vector<std::string>& texts) const override;

  // Time spent inside the ONNX runtime so far (for benchmarks).
  std::chrono::nanoseconds session_run_time() const { return model_->session_run_time(); }

 private:
  friend Result<std::shared_ptr<LocalEmbeddingProvider>> load_embedding_model(
      const std::filesystem::path& cache_dir, std::string_view model);
  LocalEmbeddingProvider(std::string model_name, std::unique_ptr<OnnxModel> model)
      : model_name_(std::move(model_name)), model_(std::move(model)) {}
  Result<std::vector<Embedding>> run_model(const std::vector<std::string>& texts) const;

  std::string model_name_;
  std::unique_ptr<OnnxModel> model_;
  mutable ModelLock lock_;
  size_t dim_ = 0;
};

// Loads a supported model from the cache folder and probes its dimension; no presence
// check and no dimension comparison (from_config adds both).
Result<std::shared_ptr<LocalEmbeddingProvider>> load_embedding_model(
    const std::filesystem::path& cache_dir, std::string_view model);

}  // namespace quillmere::providers::embedding
