// A transformer encoder in ONNX form with its tokenizer, run by ONNX Runtime on the
// CPU with its default execution provider. Shared by the embedding model and the
// cross-encoder reranker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "providers/embedding/tokenizer/tokenizer.hpp"

namespace Ort {
struct Session;
}

namespace quillmere::providers::embedding {

// One output of a run, row-major, viewed in place in the runtime's buffer.
struct Tensor {
  std::vector<int64_t> shape;
  std::span<const float> values;
  std::shared_ptr<const void> owner;  // keeps the buffer alive
};

class OnnxModel {
 public:
  // Loads onnx/model.onnx (or model.onnx) and the tokenizer of a model folder; picks
  // `output_name`, or the first output when it is empty. Errors carry the cause only.
  static Result<std::unique_ptr<OnnxModel>> load(const std::filesystem::path& folder,
                                                 const std::string& output_name = "");
  // Creates `cache_dir` when missing (an Io error when that fails), finds the model's
  // folder in it (model_cache.hpp) and loads it; other errors carry the cause only.
  static Result<std::unique_ptr<OnnxModel>> open_cached(const std::filesystem::path& cache_dir,
                                                        std::string_view model,
                                                        const std::string& output_name = "");
  ~OnnxModel();

  const tokenizer::Tokenizer& tokenizer() const { return *tokenizer_; }

  // One inference run over the encodings, padded to the longest. Throws Ort::Exception
  // on a runtime failure; callers turn it into their error.
  Tensor run(std::span<const tokenizer::Encoding> batch) const;

  // Time spent inside the runtime's Session::Run since load.
  std::chrono::nanoseconds session_run_time() const {
    return std::chrono::nanoseconds(run_nanoseconds_.load(std::memory_order_relaxed));
  }

 private:
  enum class Input { InputIds, AttentionMask, TokenTypeIds };
  OnnxModel() = default;

  std::unique_ptr<Ort::Session> session_;
  std::unique_ptr<tokenizer::Tokenizer> tokenizer_;
  std::vector<std::string> input_names_;
  std::vector<Input> inputs_;
  std::string output_name_;
  mutable std::atomic<int64_t> run_nanoseconds_{0};
};

}  // namespace quillmere::providers::embedding
