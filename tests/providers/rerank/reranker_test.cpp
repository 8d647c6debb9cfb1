/*
 * Loads a rerank model from the test models folder and checks the order of its scores, then the
 * load errors, then RerankerCell, which hands out one shared provider. The scoring tests share a
 * single loaded model and compare scores with each other, not with fixed numbers. The cell tests
 * attach a log sink and count lines, because the number of log lines shows how often a load was
 * attempted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "providers/rerank/reranker.hpp"
#include "providers/rerank/shared.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::providers::rerank {
namespace {
namespace fs = std::filesystem;

// Leaves rerank_model at its default, which the first cell test shows to be bge-reranker-base.
config::Config test_config() {
  config::Config config;
  config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  return config;
}

class RerankerTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the model is loaded a single time and not per test. The
  // tests must therefore leave the shared reranker as they found it.
  static void SetUpTestSuite() {
    auto loaded = load_rerank_model(QUILLMERE_TEST_MODELS_DIR, "bge-reranker-base");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    reranker = std::move(*loaded);
  }
  // Releases the model when the suite ends; the static pointer would otherwise keep it until the
  // program exits.
  static void TearDownTestSuite() { reranker.reset(); }

  // A failed call is recorded and turned into an empty list, and the test goes on. Callers
  // therefore check the size, or use at(), before they read a score.
  std::vector<float> rerank(std::string_view query, const std::vector<std::string>& passages) {
    auto scores = reranker->rerank(query, passages);
    EXPECT_TRUE(scores.has_value()) << scores.error().to_string();
    return scores.value_or(std::vector<float>{});
  }

  static std::shared_ptr<Reranker> reranker;
};
std::shared_ptr<Reranker> RerankerTest::reranker;

TEST_F(RerankerTest, RelevantPassagesScoreHigher) {
  EXPECT_EQ(reranker->model_name(), "bge-reranker-base");
  // The third passage shares the word for database with the query but not its subject, so it has
  // to land between the unrelated passage and the matching one.
  const auto scores = rerank("向量数据库怎么建索引",
                             {"今天的午饭是面条", "向量数据库的索引建立方法", "数据库备份"});
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_GT(scores[1], scores[0]);
  EXPECT_GT(scores[1], scores[2]);
  EXPECT_GT(scores[2], scores[0]);
}

TEST_F(RerankerTest, InformativeWordsOutweighFunctionWords) {
  struct Case {
    const char* query;
    const char* relevant;
    const char* other;
  };
  const std::vector<Case> cases = {
      {"What water temperature do I use for pour-over coffee?",
       "Pour-over coffee: water temperature 92 °C", "What do I use it for, and what do you do?"},
      {"手冲咖啡的水温是多少？", "手冲咖啡：水温 92 度", "这是我的，那是你的，是多少就是多少"},
      {"How often do I feed my sourdough starter?", "I feed the sourdough starter once a day",
       "The bread, the water, the salt and the oven: how often do I use them?"},
  };
  for (const Case& c : cases) {
    // The relevant passage goes second, so a model that merely favoured the first position would
    // fail.
    const auto scores = rerank(c.query, {c.other, c.relevant});
    ASSERT_EQ(scores.size(), 2u);
    EXPECT_GT(scores[1], scores[0]) << c.query;
  }
}

TEST_F(RerankerTest, ScoresComeBackInPassageOrderAcrossBatches) {
  std::vector<std::string> passages;
  // The number of added letters grows with the index, so the passages differ in length. Grouping
  // or padding them must affect neither the order of the scores nor their values.
  for (int i = 0; i < 17; ++i)
    passages.push_back("第" + std::to_string(i) + "条笔记 " + std::string(i, 'x'));
  passages[3] = "检索增强生成";
  passages[16] = "增强检索";
  const auto all = rerank("检索增强", passages);
  ASSERT_EQ(all.size(), 17u);
  // Scoring a passage alone must give the same value as scoring it among the others. The small
  // tolerance allows for floating-point differences between the two runs.
  for (size_t i = 0; i < passages.size(); ++i) {
    const auto single = rerank("检索增强", {passages[i]});
    EXPECT_NEAR(all[i], single.at(0), 1e-4f) << i;
  }
  const std::vector<std::string> reversed(passages.rbegin(), passages.rend());
  const auto backward = rerank("检索增强", reversed);
  // Passage i stands at position 16 - i in the reversed list, so passage 3 is compared with
  // backward[13].
  for (size_t i = 0; i < passages.size(); ++i) EXPECT_NEAR(backward[16 - i], all[i], 1e-4f);
}

TEST_F(RerankerTest, EmptyPassageListAndLongPairs) {
  EXPECT_TRUE(rerank("问题", {}).empty());
  std::string huge;
  // Three thousand characters serve as both query and passage. The check is only that an overlong
  // pair still yields one score per passage.
  for (int i = 0; i < 3000; ++i) huge += "长";
  EXPECT_EQ(rerank(huge, {huge, "短"}).size(), 2u);
}

TEST(RerankerLoad, ErrorsNameTheModelAndTheFolder) {
  testing::TempDir dir;
  // Model names are case-sensitive. An unknown name is a configuration error, while the known name
  // with no files further down is a provider error.
  auto unsupported = load_rerank_model(dir.path(), "BGE-reranker-base");
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error(),
            Error::config("unsupported rerank model: BGE-reranker-base (expected bge-reranker-base "
                          "/ bge-reranker-v2-m3)"));

  // The test does not create this subfolder. The load creates it even though it then fails, as the
  // last check shows, so the folder named in the message exists for the user to fill.
  auto missing = load_rerank_model(dir / "models", "bge-reranker-v2-m3");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Provider);
  const std::string& text = missing.error().message();
  EXPECT_TRUE(text.starts_with("could not initialize the rerank model: ")) << text;
  EXPECT_TRUE(
      text.ends_with("(it is never downloaded: put the folder "
                     "models--BAAI--bge-reranker-v2-m3 in place under " +
                     (dir / "models").string() + ")"))
      << text;
  EXPECT_TRUE(fs::is_directory(dir / "models"));
}

class RerankerCellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // The sink is added before the test starts any threads, since the logger's sink list is not
    // protected against concurrent changes.
    logger()->sinks().push_back(sink);
  }
  // Removes whatever sink is last, so a test must not add another one and leave it there.
  void TearDown() override { logger()->sinks().pop_back(); }
  std::vector<std::string> events() { return sink->last_formatted(); }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
};

TEST_F(RerankerCellTest, FirstConfigurationWinsForTheLifetimeOfTheCell) {
  RerankerCell cell;
  config::Config first = test_config();
  config::Config second = test_config();
  second.rerank_model = "bge-reranker-v2-m3";
  std::vector<RerankProviderPtr> seen(4);
  {
    // The threads are joined when this vector goes out of scope, so every slot is written before
    // the checks read it. Each thread writes only its own element, so no lock is needed.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] { seen[i] = cell.get(first); });
  }
  ASSERT_NE(seen[0], nullptr);
  for (const auto& handle : seen) EXPECT_EQ(handle, seen[0]);
  // The second config names a different model but still gets the first handle, as the cell looks
  // at a config only for the first load.
  EXPECT_EQ(cell.get(second), seen[0]);
  EXPECT_EQ(seen[0]->model_name(), "bge-reranker-base");
  // Four concurrent calls and one later call leave a single line, so the callers shared one load.
  const auto lines = events();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("reranker ready model=bge-reranker-base"), std::string::npos);
}

TEST_F(RerankerCellTest, AFailedLoadWarnsOnceAndIsNeverRetried) {
  testing::TempDir dir;
  RerankerCell cell;
  config::Config config = test_config();
  config.model_cache_dir = dir / "models";
  EXPECT_EQ(cell.get(config), nullptr);
  // This config would load on a fresh cell, yet the earlier failure is remembered and null comes
  // back without a second warning.
  EXPECT_EQ(cell.get(test_config()), nullptr);
  const auto lines = events();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[warning]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("reranker unavailable; rerank disabled (retrieval is unaffected): "
                          "Provider error: could not initialize the rerank model: "),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace quillmere::providers::rerank
