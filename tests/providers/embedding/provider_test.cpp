/*
 * Runs the local embedding provider on a real model from the test models folder and checks its
 * vectors, its distances and its load errors. The LocalEmbedding tests share one provider, loaded
 * before the first of them and released after the last, because loading a model is costly. The
 * LocalEmbeddingLoad tests each make their own load attempt and expect it to fail with a
 * particular error. Vectors are mostly compared by dot product, which for unit vectors is the
 * cosine of the angle between them: 1 means the same direction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "providers/embedding/embed_blocking.hpp"
#include "providers/embedding/local_provider.hpp"
#include "providers/embedding/model_cache.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::providers::embedding {
namespace {
namespace fs = std::filesystem;

// Runs over the length of a, so b must be at least as long.
float dot(const Embedding& a, const Embedding& b) {
  float sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Leaves the other settings at their defaults; the tests below override single fields to provoke a
// load error.
config::Config test_config() {
  config::Config config;
  config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  return config;
}

class LocalEmbedding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loaded = LocalEmbeddingProvider::from_config(test_config());
    // Stops here on failure, before the result is dereferenced; the streamed error is read only in
    // that case.
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    provider = std::move(*loaded);
  }
  // Releases the model when the suite ends instead of leaving it to static destruction at process
  // exit.
  static void TearDownTestSuite() { provider.reset(); }

  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. After a failure the caller gets an empty list.
  std::vector<Embedding> embed(const std::vector<std::string>& texts) {
    auto vectors = provider->embed(texts);
    EXPECT_TRUE(vectors.has_value()) << vectors.error().to_string();
    return vectors.value_or(std::vector<Embedding>{});
  }

  static std::shared_ptr<LocalEmbeddingProvider> provider;
};
std::shared_ptr<LocalEmbeddingProvider> LocalEmbedding::provider;

TEST_F(LocalEmbedding, UnitVectorsOfTheProbedDimensionInInputOrder) {
  EXPECT_EQ(provider->model_name(), "bge-small-zh-v1.5");
  EXPECT_EQ(provider->dim(), 512u);
  const auto forward = embed({"向量检索", "Hello world", "", "Ünïcode ☃"});
  ASSERT_EQ(forward.size(), 4u);
  for (const auto& v : forward) {
    ASSERT_EQ(v.size(), 512u);
    EXPECT_NEAR(std::sqrt(dot(v, v)), 1.0f, 1e-4f);
  }
  // The same texts in swapped order must give the same vectors in swapped places, which shows that
  // results follow the input and not some internal order.
  const auto backward = embed({"Hello world", "向量检索"});
  EXPECT_NEAR(dot(backward[0], forward[1]), 1.0f, 1e-5f);
  EXPECT_NEAR(dot(backward[1], forward[0]), 1.0f, 1e-5f);
}

TEST_F(LocalEmbedding, SimilarTextsAreCloserThanUnrelatedOnes) {
  const auto v =
      embed({"今天天气很好，适合出去散步", "今天天气不错，适合散步", "量子计算机的纠错码研究",
             "The search index of my notes", "search my notes index"});
  // The margin of 0.3 demands a clear gap, not just the right order. The unrelated text v[2]
  // serves both the Chinese and the English pair.
  EXPECT_GT(dot(v[0], v[1]), dot(v[0], v[2]) + 0.3f);
  EXPECT_GT(dot(v[3], v[4]), dot(v[3], v[2]) + 0.3f);
}

// Squared Euclidean distance between unit vectors, the measure of the evidence limits: within
// 0.71 is strong, within 0.9 weak, beyond 0.9 nothing.
TEST_F(LocalEmbedding, DistanceFollowsTheInformativeWordsTwoTextsShare) {
  enum class Band { Strong, Between, Beyond };
  struct Case {
    const char* question;
    const char* passage;
    Band band;
  };
  const std::vector<Case> cases = {
      {"How often do I feed my sourdough starter?",
       "Sourdough bread\nMy starter is called Bubbles. I feed it once a day at a 1:5:5 ratio.",
       Band::Strong},
      {"手冲咖啡的水粉比是多少？", "手冲咖啡参数\n豆子 15 克，水 225 克，粉水比 1:15",
       Band::Strong},
      {"When does my passport expire?",
       "Next week: renew the passport, book the dentist, order the new bike chain and fix the "
       "garden shed roof before the winter storms",
       Band::Between},
      {"红烧肉和排骨要炖多久？", "红烧肉的冰糖要炒到枣红色，五花肉切块焯水，加生抽老抽八角桂皮",
       Band::Between},
      // Only function words in common.
      {"What is it that I should do about it?", "Sourdough bread: the starter is fed at a ratio",
       Band::Beyond},
      {"这是什么？我应该怎么做？", "京都行程：伏见稻荷大社、东福寺、岚山竹林", Band::Beyond},
      {"How do I configure horizontal pod autoscaling in Kubernetes?",
       "SQLite: turn on WAL mode so readers do not block the writer", Band::Beyond},
  };
  for (const Case& c : cases) {
    const auto v = embed({c.question, c.passage});
    // For unit vectors the squared distance |a - b|² expands to 2 - 2(a·b). A dot product of 0.645
    // thus gives 0.71, and 0.55 gives 0.9.
    const float distance = 2.0f - 2.0f * dot(v[0], v[1]);
    // The smaller limit is tested first, so Between means above 0.71 and up to 0.9.
    const Band band = distance <= 0.71f  ? Band::Strong
                      : distance <= 0.9f ? Band::Between
                                         : Band::Beyond;
    EXPECT_EQ(band, c.band) << c.question << " / " << c.passage << ": " << distance;
  }
}

TEST_F(LocalEmbedding, InputsAreCutTo512Tokens) {
  std::string head;
  // Each of the 510 characters is one token; with the start and end markers that makes 512. The
  // 100 characters added to the longer text fall behind the cut, so both texts must give the same
  // vector.
  for (int i = 0; i < 510; ++i) head += (i % 2 ? "文" : "中");
  std::string longer = head;
  for (int i = 0; i < 100; ++i) longer += "尾";
  const auto v = embed({head, longer});
  EXPECT_NEAR(dot(v[0], v[1]), 1.0f, 1e-5f);
}

TEST_F(LocalEmbedding, LargeListsRunInBatchesWithTheSameResults) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i)
    texts.push_back("笔记第" + std::to_string(i) + "段 chunk " + std::to_string(i * 7));
  const auto all = embed(texts);
  ASSERT_EQ(all.size(), texts.size());
  // Both ends of the list and the neighbours 255 and 256 are embedded again on their own. The
  // texts all differ, so a vector that landed in the wrong slot would show as a dot product below
  // 1.
  for (size_t i : {size_t{0}, size_t{255}, size_t{256}, size_t{299}}) {
    const auto single = embed({texts[i]});
    EXPECT_NEAR(dot(all[i], single[0]), 1.0f, 1e-5f) << i;
  }
}

TEST_F(LocalEmbedding, EmptyListsNeverReachTheModel) {
  // An unchanged run time shows that the empty list was answered without running the session.
  const auto before = provider->session_run_time();
  EXPECT_TRUE(embed({}).empty());
  EXPECT_EQ(provider->session_run_time(), before);
}

TEST_F(LocalEmbedding, EmbedBlockingGivesWhatEmbedGives) {
  const std::vector<std::string> texts{"检索增强", "citation check"};
  auto blocking = embed_blocking(provider, texts);
  ASSERT_TRUE(blocking.has_value()) << blocking.error().to_string();
  // Compared exactly, without a tolerance: both calls pass the same list, so they do the same
  // work.
  EXPECT_EQ(*blocking, embed(texts));
}

// The configured size is checked against what the model really returns, so vectors of the wrong
// length are refused at load time.
TEST(LocalEmbeddingLoad, DimensionMismatchIsAConfigError) {
  config::Config config = test_config();
  config.embedding_dim = 768;
  auto provider = LocalEmbeddingProvider::from_config(config);
  ASSERT_FALSE(provider.has_value());
  EXPECT_EQ(provider.error(),
            Error::config("embedding dimension mismatch: EMBEDDING_DIM=768 but "
                          "bge-small-zh-v1.5 returned 512. Fix the config, then reindex"));
}

TEST(LocalEmbeddingLoad, MissingModelNamesTheModelAndTheFolder) {
  testing::TempDir dir;
  config::Config config = test_config();
  config.model_cache_dir = dir / "models";
  config.embedding_model = "bge-m3";
  auto provider = LocalEmbeddingProvider::from_config(config);
  ASSERT_FALSE(provider.has_value());
  EXPECT_EQ(provider.error(),
            Error::config("local embedding model is missing: no cache directory for bge-m3 under " +
                          (dir / "models").string() +
                          " (expected something like models--BAAI--bge-m3). The model is never "
                          "downloaded automatically; put the cache in place first"));
  // A failed load must not leave an empty cache folder behind.
  EXPECT_FALSE(fs::exists(dir / "models"));
}

TEST(LocalEmbeddingLoad, UnsupportedNamesAndBrokenEntries) {
  testing::TempDir dir;
  // The folder name ends with the odd model name, leading space included, so a cache entry exists
  // and the error must come from the name itself. The space also explains the double space in the
  // expected message.
  fs::create_directories(dir / "models--BAAI-- bge-m3");
  config::Config config = test_config();
  config.model_cache_dir = dir.path();
  config.embedding_model = " bge-m3";
  auto unsupported = LocalEmbeddingProvider::from_config(config);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error(),
            Error::config("unsupported embedding model:  bge-m3 (expected bge-small-zh-v1.5 / "
                          "bge-large-zh-v1.5 / bge-m3)"));

  fs::create_directories(dir / "models--BAAI--bge-m3" / "snapshots" / "r1");
  // The entry resolves and has both files, so loading gets as far as the model file, which cannot
  // be parsed.
  testing::write_file(dir / "models--BAAI--bge-m3" / "snapshots" / "r1" / "model.onnx", "garbage");
  testing::write_file(dir / "models--BAAI--bge-m3" / "snapshots" / "r1" / "vocab.txt",
                      "[PAD]\n[UNK]\n[CLS]\n[SEP]\n");
  config.embedding_model = "bge-m3";
  auto broken = LocalEmbeddingProvider::from_config(config);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), ErrorKind::Provider);
  // Only the start and end of the message are fixed; the text between them comes from the
  // underlying failure.
  EXPECT_TRUE(broken.error().message().starts_with("could not initialize the embedding runner: "));
  EXPECT_TRUE(broken.error().message().ends_with(" (the model must already be cached at " +
                                                 dir.path().string() + ")"));
}

TEST(LocalEmbeddingLoad, UncreatableCacheFolderIsAnIoError) {
  testing::TempDir dir;
  // A regular file stands where a parent folder is needed, so the models folder below it cannot be
  // created.
  testing::write_file(dir / "file", "x");
  auto loaded = load_embedding_model(dir / "file" / "models", "bge-m3");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
  EXPECT_EQ(loaded.error().path(), dir / "file" / "models");
}

}  // namespace
}  // namespace quillmere::providers::embedding
