/*
 * Loads an ONNX encoder together with its tokenizer and runs batches of encoded texts through it
 * on the CPU. Opening from a cache directory only resolves a folder and then goes through the same
 * load path. Loading records which inputs the session takes, in the session's order, and settles
 * on one output, so that a run can feed its arrays by position without asking the session again. A
 * run pads the batch into rectangular arrays, times the inference and returns a view of the
 * runtime's own buffer instead of a copy.
 */
#include "providers/embedding/onnx_model.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>

#include "providers/embedding/model_cache.hpp"

namespace quillmere::providers::embedding {
namespace fs = std::filesystem;

namespace {

// One runtime environment per process, never torn down: models held by process-wide
// objects may outlive every other static.
Ort::Env& environment() {
  // The first call builds the environment, and the language makes that initialization thread-safe.
  // The static is a plain pointer, so nothing is destroyed at process exit.
  static Ort::Env* const env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "quillmere");
  return *env;
}

// The first hit wins, so a file in the onnx subfolder takes precedence over one at the top. The
// error_code overload keeps a failed lookup from throwing; such a candidate counts as absent.
std::optional<fs::path> find_model_file(const fs::path& folder) {
  for (const fs::path& candidate : {folder / "onnx" / "model.onnx", folder / "model.onnx"}) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// Defined here because the header only forward-declares Ort::Session, and deleting it through the
// unique_ptr needs the complete type.
OnnxModel::~OnnxModel() = default;

Result<std::unique_ptr<OnnxModel>> OnnxModel::open_cached(const fs::path& cache_dir,
                                                          std::string_view model,
                                                          const std::string& output_name) {
  std::error_code ec;
  // A directory that already exists is not an error here, so repeated opens pass straight through.
  fs::create_directories(cache_dir, ec);
  if (ec) return fail(Error::io(cache_dir, ec));
  auto folder = resolve_model_folder(cache_dir, model);
  if (!folder) return fail(folder.error());
  return load(*folder, output_name);
}

Result<std::unique_ptr<OnnxModel>> OnnxModel::load(const fs::path& folder,
                                                   const std::string& output_name) {
  const auto model_file = find_model_file(folder);
  if (!model_file) {
    return fail(Error::provider(
        fmt::format("{} has no onnx/model.onnx or model.onnx", display_path(folder))));
  }
  auto tokenizer = tokenizer::load_tokenizer(folder);
  if (!tokenizer) return fail(tokenizer.error());

  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  std::unique_ptr<OnnxModel> model(new OnnxModel());
  model->tokenizer_ = std::move(*tokenizer);
  // The runtime's C++ interface reports failures by throwing; they are turned into a Result here,
  // and the half-built model is freed on the way out.
  try {
    Ort::SessionOptions options;
    // The pool's threads sleep between runs instead of spinning: a server waiting for
    // questions then uses no processor time.
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    options.AddConfigEntry("session.inter_op.allow_spinning", "0");
    model->session_ = std::make_unique<Ort::Session>(environment(), model_file->c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    for (size_t i = 0; i < model->session_->GetInputCount(); ++i) {
      // The runtime hands out an owning pointer to the name, which dies at the end of this
      // statement, so the text is copied into a string at once.
      std::string name = model->session_->GetInputNameAllocated(i, allocator).get();
      if (name == "input_ids") {
        model->inputs_.push_back(Input::InputIds);
      } else if (name == "attention_mask") {
        model->inputs_.push_back(Input::AttentionMask);
      } else if (name == "token_type_ids") {
        model->inputs_.push_back(Input::TokenTypeIds);
      } else {
        // Refused at load time because a run has just three arrays to feed and could not supply
        // another input.
        return fail(Error::provider(fmt::format(
            "{} takes an input \"{}\"; only input_ids, attention_mask and token_type_ids are "
            "supported",
            display_path(*model_file), name)));
      }
      // Grows in step with inputs_: entry i of both describes the session's input i, which a run
      // depends on when it pairs names with arrays.
      model->input_names_.push_back(std::move(name));
    }
    std::vector<std::string> outputs;
    for (size_t i = 0; i < model->session_->GetOutputCount(); ++i)
      outputs.push_back(model->session_->GetOutputNameAllocated(i, allocator).get());
    if (outputs.empty()) {
      return fail(Error::provider(fmt::format("{} has no outputs", display_path(*model_file))));
    }
    if (output_name.empty()) {
      model->output_name_ = outputs.front();
    } else if (std::find(outputs.begin(), outputs.end(), output_name) != outputs.end()) {
      model->output_name_ = output_name;
    } else {
      return fail(Error::provider(
          fmt::format("{} has no output \"{}\"", display_path(*model_file), output_name)));
    }
  } catch (const Ort::Exception& e) {
    return fail(Error::provider(e.what()));
  }
  return model;
}

// Pads to the longest encoding of this batch, not to a fixed window. Encodings of 3 and 5 ids give
// a width of 5: the first row ends in two pad ids with mask 0, and the second row starts at offset
// 5 of each flat array.
Tensor OnnxModel::run(std::span<const tokenizer::Encoding> batch) const {
  const int64_t rows = static_cast<int64_t>(batch.size());
  size_t width = 0;
  for (const auto& encoding : batch) width = std::max(width, encoding.ids.size());
  const int64_t columns = static_cast<int64_t>(width);
  const int64_t pad = tokenizer_->special().pad;

  // The arrays start out as pure padding (pad id, mask 0, type 0), so the loop below writes just
  // the real tokens of each row.
  std::vector<int64_t> ids(batch.size() * width, pad), mask(batch.size() * width, 0),
      types(batch.size() * width, 0);
  for (size_t row = 0; row < batch.size(); ++row) {
    const auto& encoding = batch[row];
    std::copy(encoding.ids.begin(), encoding.ids.end(), ids.begin() + row * width);
    std::copy(encoding.type_ids.begin(), encoding.type_ids.end(), types.begin() + row * width);
    std::fill_n(mask.begin() + row * width, encoding.ids.size(), 1);
  }

  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 2> shape{rows, columns};
  std::vector<Ort::Value> values;
  std::vector<const char*> names;
  for (size_t i = 0; i < inputs_.size(); ++i) {
    // A reference and not a copy: the tensor made from it points into this vector's memory, so
    // ids, mask and types must stay alive and unresized until the run returns.
    std::vector<int64_t>& data = inputs_[i] == Input::InputIds        ? ids
                                 : inputs_[i] == Input::AttentionMask ? mask
                                                                      : types;
    values.push_back(Ort::Value::CreateTensor<int64_t>(memory, data.data(), data.size(),
                                                       shape.data(), shape.size()));
    names.push_back(input_names_[i].c_str());
  }
  const char* output = output_name_.c_str();

  const auto started = std::chrono::steady_clock::now();
  auto results = session_->Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(),
                               &output, 1);
  // Not reached when the run throws, so failed runs add no time. Relaxed order is enough because
  // the counter guards no other data.
  run_nanoseconds_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count(),
                             std::memory_order_relaxed);

  // Moved to shared ownership so that the returned view can keep the runtime's buffer alive after
  // this function's locals are gone.
  auto result = std::make_shared<Ort::Value>(std::move(results.front()));
  const auto info = result->GetTensorTypeAndShapeInfo();
  // Checked before the data is read as floats. It throws the runtime's own exception type, so
  // callers have one kind of failure to handle.
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    throw Ort::Exception("the model's output is not a float tensor", ORT_INVALID_GRAPH);
  Tensor tensor;
  tensor.shape = info.GetShape();
  tensor.values = {result->GetTensorData<float>(), info.GetElementCount()};
  // Moves just the shared pointer; the value it owns stays where it is, so the span taken above
  // remains valid.
  tensor.owner = std::move(result);
  return tensor;
}

}  // namespace quillmere::providers::embedding
