/*
 * Loads an ONNX text encoder and turns texts into unit-length vectors. Loading ends with a probe
 * through the ordinary `embed` path, which shows that the model runs and fixes the dimension
 * reported afterwards. `from_config` wraps that load between a check of the cache and a comparison
 * with the configured dimension. Each non-empty `embed` call goes through the lock and then works
 * in batches.
 */
#include "providers/embedding/local_provider.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <onnxruntime_cxx_api.h>

#include "providers/embedding/model_cache.hpp"
#include "providers/embedding/supported_models.hpp"

namespace quillmere::providers::embedding {
namespace fs = std::filesystem;

namespace {

// The sentence vector of row `row`: the [CLS] position of a token-level output, or the
// row itself when the model already pools. Scaled to unit length.
Embedding pooled_row(const Tensor& output, size_t row) {
  const size_t hidden = static_cast<size_t>(output.shape.back());
  // For a token-level shape of {2, 7, 512} the stride is 3584, so row 1 starts at value 3584 and
  // its first 512 floats belong to its first token. For a pooled shape of {2, 512} the stride is
  // just 512.
  const size_t stride =
      output.shape.size() == 3 ? static_cast<size_t>(output.shape[1]) * hidden : hidden;
  const float* first = output.values.data() + row * stride;
  Embedding vector(first, first + hidden);
  float squares = 0.0f;
  for (float v : vector) squares += v * v;
  // The small term keeps the division finite for an all-zero row, which then stays all zeros.
  const float scale = 1.0f / (std::sqrt(squares) + 1e-12f);
  for (float& v : vector) v *= scale;
  return vector;
}

}  // namespace

Result<std::shared_ptr<LocalEmbeddingProvider>> load_embedding_model(const fs::path& cache_dir,
                                                                     std::string_view model) {
  if (std::ranges::find(kSupportedModels, model, &SupportedModel::name) == kSupportedModels.end()) {
    std::vector<std::string_view> names;
    for (const auto& supported : kSupportedModels) names.push_back(supported.name);
    return fail(Error::config(fmt::format("unsupported embedding model: {} (expected {})", model,
                                          fmt::join(names, " / "))));
  }
  auto loaded = OnnxModel::open_cached(cache_dir, model);
  // I/O errors pass through as they are; other kinds are wrapped as Provider errors that also name
  // the cache folder.
  if (!loaded && loaded.error().kind() == ErrorKind::Io) return fail(loaded.error());
  if (!loaded) {
    return fail(Error::provider(fmt::format(
        "could not initialize the embedding runner: {} (the model must already be cached at {})",
        loaded.error().message(), display_path(cache_dir))));
  }
  // The constructor is private and open to this friend function, but `make_shared` could not call
  // it.
  std::shared_ptr<LocalEmbeddingProvider> provider(
      new LocalEmbeddingProvider(std::string(model), std::move(*loaded)));
  // `dim_` is still 0 during this call. That does no harm, because `run_model` takes the vector
  // size from the output shape.
  auto probe = provider->embed({std::string(kProbeText)});
  if (!probe) return fail(probe.error());
  if (probe->empty() || probe->front().empty())
    return fail(Error::provider("embedding dimension probe failed"));
  provider->dim_ = probe->front().size();
  return provider;
}

Result<std::shared_ptr<LocalEmbeddingProvider>> LocalEmbeddingProvider::from_config(
    const config::Config& config) {
  if (!model_cache_present(config.model_cache_dir, config.embedding_model)) {
    return fail(Error::config(fmt::format(
        "local embedding model is missing: no cache directory for {} under {} (expected "
        "something like {}). The model is never downloaded automatically; put the cache in "
        "place first",
        config.embedding_model, display_path(config.model_cache_dir),
        hub_cache_entry_name(config.embedding_model))));
  }
  auto provider = load_embedding_model(config.model_cache_dir, config.embedding_model);
  if (!provider) return fail(provider.error());
  // Compares with the probed size, not a declared one, so a wrong setting is reported here before
  // the provider is handed out.
  if ((*provider)->dim() != config.embedding_dim) {
    return fail(Error::config(fmt::format(
        "embedding dimension mismatch: EMBEDDING_DIM={} but {} returned {}. Fix the config, "
        "then reindex",
        config.embedding_dim, config.embedding_model, (*provider)->dim())));
  }
  return provider;
}

Result<std::vector<Embedding>> LocalEmbeddingProvider::embed(
    const std::vector<std::string>& texts) const {
  // Returns before taking the lock or touching the model.
  if (texts.empty()) return std::vector<Embedding>{};
  return lock_.run([&] { return run_model(texts); }, "embedding model lock is poisoned",
                   "embedding failed: ");
}

Result<std::vector<Embedding>> LocalEmbeddingProvider::run_model(
    const std::vector<std::string>& texts) const {
  std::vector<Embedding> vectors;
  vectors.reserve(texts.size());
  std::vector<tokenizer::Encoding> batch;
  try {
    // 600 texts run as batches of 256, 256 and 88. Rows are appended in batch order, so vector i
    // belongs to text i.
    for (size_t start = 0; start < texts.size(); start += kEmbedBatchSize) {
      const size_t end = std::min(texts.size(), start + kEmbedBatchSize);
      batch.clear();
      for (size_t i = start; i < end; ++i) batch.push_back(model_->tokenizer().encode(texts[i]));
      const Tensor output = model_->run(batch);
      const size_t rank = output.shape.size();
      // `pooled_row` indexes the raw values without checks of its own, so the rank and the row
      // count must be verified first.
      if ((rank != 2 && rank != 3) || output.shape[0] != static_cast<int64_t>(batch.size())) {
        return fail(Error::provider(
            fmt::format("embedding failed: unexpected output shape of rank {}", rank)));
      }
      for (size_t row = 0; row < batch.size(); ++row) vectors.push_back(pooled_row(output, row));
    }
  } catch (const Ort::Exception& e) {
    // Vectors from earlier batches are discarded: a call yields all of its vectors or an error.
    return fail(Error::provider(fmt::format("embedding failed: {}", e.what())));
  }
  return vectors;
}

}  // namespace quillmere::providers::embedding
