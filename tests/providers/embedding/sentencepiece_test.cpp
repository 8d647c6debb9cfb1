// The XLM-R path: a SentencePiece model trained here on a small corpus, with the
// generated encoder that takes input_ids and attention_mask only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include <sentencepiece_processor.h>
#include <sentencepiece_trainer.h>

#include "providers/embedding/local_provider.hpp"
#include "providers/embedding/tokenizer/sentencepiece.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::providers::embedding {
namespace {
namespace fs = std::filesystem;

// Training and model loading happen once for the whole suite; both tests then share the static
// directory and processor and only read them.
class XlmrModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<testing::TempDir>();
    std::string corpus;
    for (const char* line : {"the quick brown fox jumps over the lazy dog",
                             "retrieval augmented generation with local notes",
                             "向量检索与全文检索的融合", "今天天气很好，适合散步",
                             "知识库的问答与引用", "notes about search, ranking and embeddings"}) {
      for (int i = 0; i < 20; ++i) corpus += std::string(line) + "\n";
    }
    testing::write_file(*dir / "corpus.txt", corpus);
    // This is the Hugging Face hub cache layout, which lets the second test find the model from
    // the cache root and the short name "bge-m3". Tokenizer and encoder must sit in the same
    // snapshot directory.
    const fs::path snapshot = *dir / "models--BAAI--bge-m3" / "snapshots" / "r1";
    fs::create_directories(snapshot);
    // The trainer appends ".model" to the prefix, which gives the file name loaded below. With
    // hard_vocab_limit off, a corpus too small for 120 pieces yields fewer instead of failing, and
    // full character coverage keeps the rarer Chinese characters.
    const auto status = sentencepiece::SentencePieceTrainer::Train(
        "--input=" + (*dir / "corpus.txt").string() +
        " --model_prefix=" + (snapshot / "sentencepiece.bpe").string() +
        " --vocab_size=120 --hard_vocab_limit=false --character_coverage=1.0 "
        "--minloglevel=2");
    ASSERT_TRUE(status.ok()) << status.ToString();
    fs::copy_file(fs::path(QUILLMERE_TEST_MODELS_DIR) / "xlmr-encoder.onnx",
                  snapshot / "model.onnx");
    processor = std::make_unique<sentencepiece::SentencePieceProcessor>();
    ASSERT_TRUE(processor->Load((snapshot / "sentencepiece.bpe.model").string()).ok());
  }
  static void TearDownTestSuite() {
    processor.reset();
    dir.reset();
  }

  static std::unique_ptr<testing::TempDir> dir;
  static std::unique_ptr<sentencepiece::SentencePieceProcessor> processor;
};
std::unique_ptr<testing::TempDir> XlmrModel::dir;
std::unique_ptr<sentencepiece::SentencePieceProcessor> XlmrModel::processor;

TEST_F(XlmrModel, PieceIdsAreShiftedAndFramedAsXlmR) {
  auto tokenizer = tokenizer::XlmrSentencePieceTokenizer::load(
      *dir / "models--BAAI--bge-m3" / "snapshots" / "r1" / "sentencepiece.bpe.model");
  ASSERT_TRUE(tokenizer.has_value()) << tokenizer.error().to_string();
  std::vector<int> pieces;
  ASSERT_TRUE(processor->Encode("local notes 火星", &pieces).ok());
  std::vector<int64_t> expected;
  // SentencePiece numbers its own unknown, start and end pieces 0, 1 and 2, so the first ordinary
  // piece, 3, becomes 4. The unknown piece can't follow the +1 rule, which would give 1; XLM-R
  // puts it at 3.
  for (int piece : pieces) expected.push_back(piece == processor->unk_id() ? 3 : piece + 1);
  EXPECT_EQ((*tokenizer)->tokenize("local notes 火星", 100), expected);
  EXPECT_NE(std::find(expected.begin(), expected.end(), 3), expected.end());  // 火星 is unknown

  const auto single = (*tokenizer)->encode("notes");
  EXPECT_EQ(single.ids.front(), 0);
  EXPECT_EQ(single.ids.back(), 2);
  const auto pair = (*tokenizer)->encode_pair("a", "b");
  const auto a = (*tokenizer)->tokenize("a", 10), b = (*tokenizer)->tokenize("b", 10);
  // A pair is framed as 0 a 2 2 b 2, with a doubled separator in the middle, unlike BERT's single
  // one. Segments aren't told apart by type, so the type ids are all 0 but still match the ids in
  // length.
  std::vector<int64_t> framed{0};
  framed.insert(framed.end(), a.begin(), a.end());
  framed.insert(framed.end(), {2, 2});
  framed.insert(framed.end(), b.begin(), b.end());
  framed.push_back(2);
  EXPECT_EQ(pair.ids, framed);
  EXPECT_EQ(pair.type_ids, std::vector<int64_t>(framed.size(), 0));
}

TEST_F(XlmrModel, EmbedsThroughTheSentencePiecePath) {
  auto provider = load_embedding_model(dir->path(), "bge-m3");
  ASSERT_TRUE(provider.has_value()) << provider.error().to_string();
  EXPECT_EQ((*provider)->dim(), 64u);
  auto vectors = (*provider)->embed({"local notes search", "search local notes", "今天天气很好"});
  ASSERT_TRUE(vectors.has_value()) << vectors.error().to_string();
  auto dot = [](const Embedding& x, const Embedding& y) {
    float sum = 0;
    for (size_t i = 0; i < x.size(); ++i) sum += x[i] * y[i];
    return sum;
  };
  // Unit length is checked first because it makes the plain dot product below a cosine similarity.
  for (const auto& v : *vectors) EXPECT_NEAR(std::sqrt(dot(v, v)), 1.0f, 1e-4f);
  // Only the order of the two similarities is checked: the same words rearranged must score above
  // an unrelated Chinese sentence.
  EXPECT_GT(dot((*vectors)[0], (*vectors)[1]), dot((*vectors)[0], (*vectors)[2]));
}

}  // namespace
}  // namespace quillmere::providers::embedding
