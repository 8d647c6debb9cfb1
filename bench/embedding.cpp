// Embedding throughput of the generated 512-dimension model on short Chinese texts, and
// the share of the time spent outside the runtime's Session::Run (tokenising, padding,
// pooling, copying).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "providers/embedding/local_provider.hpp"

namespace {

using quillmere::providers::embedding::LocalEmbeddingProvider;

// Times a whole embed call and, separately, the tokenizer on its own, both fed by one text
// generator. The embedding runs share a provider that is loaded on first use and kept for the
// process, and a failed load ends the program. The tokenizer benchmark opens its own model and
// never touches that provider.
const std::shared_ptr<LocalEmbeddingProvider>& provider() {
  static const auto instance = [] {
    quillmere::config::Config config;
    config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
    auto loaded = LocalEmbeddingProvider::from_config(config);
    if (!loaded) {
      fprintf(stderr, "%s\n", loaded.error().to_string().c_str());
      std::exit(1);
    }
    return *loaded;
  }();
  return instance;
}

// Cycles through eight sentences and appends the index, so texts stay distinct: 0 and 8 share a
// sentence but end in different numbers.
std::vector<std::string> short_chinese_texts(size_t count) {
  static const char* const kSentences[] = {
      "今天读了一篇关于向量检索的文章", "周末整理笔记，顺便复习了线性代数",
      "会议纪要：下周发布新版本",       "如何在本地搭建知识库？",
      "读书笔记：《人类简史》第三章",   "项目复盘，记录踩过的坑",
      "学习计划：每天阅读三十分钟",     "旅行清单与预算安排",
  };
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i)
    texts.push_back(std::string(kSentences[i % std::size(kSentences)]) + std::to_string(i));
  return texts;
}

void BM_EmbedShortChinese(benchmark::State& state) {
  const auto& model = provider();
  const auto texts = short_chinese_texts(static_cast<size_t>(state.range(0)));
  // The provider outlives one run, so only the difference between two readings belongs to this
  // loop.
  const auto run_before = model->session_run_time();
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto vectors = model->embed(texts);
    if (!vectors) state.SkipWithError(vectors.error().to_string().c_str());
    benchmark::DoNotOptimize(vectors);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double in_run =
      std::chrono::duration<double>(model->session_run_time() - run_before).count();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // With 2.0 s of wall time and 1.5 s inside the session this gives 25.
  state.counters["outside_run_pct"] = 100.0 * (wall - in_run) / wall;
}
// Each argument is the number of texts per embed call. Real time is used because the default, the
// main thread's CPU time, omits work on other threads.
BENCHMARK(BM_EmbedShortChinese)
    ->Arg(1)
    ->Arg(16)
    ->Arg(256)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Tokenising alone, the largest part of the work outside the model.
void BM_TokenizeShortChinese(benchmark::State& state) {
  // Static, because the library may call this function several times while settling the iteration
  // count.
  static const auto model = [] {
    auto loaded = quillmere::providers::embedding::OnnxModel::open_cached(QUILLMERE_TEST_MODELS_DIR,
                                                                          "bge-small-zh-v1.5");
    if (!loaded) std::exit(1);
    return std::move(*loaded);
  }();
  const auto texts = short_chinese_texts(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (const auto& text : texts) benchmark::DoNotOptimize(model->tokenizer().encode(text));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TokenizeShortChinese)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
