/*
 * Checks the BERT tokenizer in two layers: splitting and normalising text into words, then
 * covering each word with vocabulary pieces and framing the ids for the model. The word-splitting
 * tests call the free functions directly, while the WordPiece tests go through a tokenizer built
 * on a tiny vocabulary whose ids are known by position. Expected ids are therefore written out by
 * hand and depend on the order of that vocabulary. The last tests load the tokenizer from
 * vocabulary files on disk, including ones that must be refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "providers/embedding/tokenizer/basic.hpp"
#include "providers/embedding/tokenizer/wordpiece.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::providers::embedding::tokenizer {
namespace {

// Each word is copied into a string, so the result doesn't depend on how long the view passed to
// the callback stays valid.
std::vector<std::string> words_of(std::string_view text, BasicOptions options = {}) {
  std::vector<std::string> words;
  basic_tokenize(text, options, [&](std::string_view w) { words.emplace_back(w); });
  return words;
}

TEST(BasicTokenizer, SplitsAndNormalisesAsBert) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // Letters and digits stay together while punctuation stands alone, so "v1.5" gives v1, ".", 5.
  // The ideographic space U+3000 separates words like a tab does, and an invalid UTF-8 byte is
  // dropped without splitting its word. The "bad\xFF" literal is broken in two because the "b" of
  // "byte" would otherwise be read as another hex digit.
  for (const auto& [text, words] : std::vector<Case>{
           {"向量检索", {"向", "量", "检", "索"}},
           {"BGE模型v1.5", {"bge", "模", "型", "v1", ".", "5"}},
           {"Hello, World!", {"hello", ",", "world", "!"}},
           {"你好，世界。", {"你", "好", "，", "世", "界", "。"}},
           {"Café naïve ÅNGSTRÖM", {"cafe", "naive", "angstrom"}},
           {"tab\there\nnew\u3000line", {"tab", "here", "new", "line"}},
           {"ctrl\x01zero\u200bwidth", {"ctrlzerowidth"}},  // Cc and Cf are dropped
           {std::string("bad\xFF"
                        "byte"),
            {"badbyte"}},
           {"don't 3.14", {"don", "'", "t", "3", ".", "14"}},
           {"   ", {}},
           {"", {}},
       }) {
    EXPECT_EQ(words_of(text), words) << text;
  }
}

TEST(BasicTokenizer, KeepsCaseAndAccentsWhenAsked) {
  BasicOptions keep{
      .clean_text = true, .split_cjk = true, .lowercase = false, .strip_accents = false};
  EXPECT_EQ(words_of("Café 中文", keep), (std::vector<std::string>{"Café", "中", "文"}));
  BasicOptions lower_only = keep;
  // Lowercasing alone must keep the accent: É becomes é, not e.
  lower_only.lowercase = true;
  EXPECT_EQ(words_of("ÉTÉ", lower_only), (std::vector<std::string>{"été"}));
}

TEST(BasicTokenizer, CharacterClasses) {
  EXPECT_TRUE(is_cjk_ideograph(U'中'));
  EXPECT_TRUE(is_cjk_ideograph(0x20000));
  EXPECT_FALSE(is_cjk_ideograph(U'あ'));   // kana are not split
  EXPECT_TRUE(is_bert_punctuation(U'$'));  // ASCII symbols count as punctuation
  EXPECT_TRUE(is_bert_punctuation(U'「'));
  EXPECT_FALSE(is_bert_punctuation(U'a'));
}

class WordPieceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vocabulary vocabulary;
    int64_t id = 0;
    // Ids follow list order from 0: [UNK] is 1, [CLS] 2, [SEP] 3, "un" 4, up to "##b" at 14.
    // Inserting a token in the middle shifts the expected ids in the tests below, so add new ones
    // at the end.
    for (const char* token : {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "un", "##aff", "##able", "aff",
                              "中", "文", ",", "run", "##ning", "a", "##b"})
      vocabulary.emplace(token, id++);
    auto created = WordPieceTokenizer::create(std::move(vocabulary), WordPieceSettings{});
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    tokenizer = std::move(*created);
  }
  std::unique_ptr<WordPieceTokenizer> tokenizer;
};

TEST_F(WordPieceTest, LongestPiecesFirstAndUnknownWords) {
  struct Case {
    std::string text;
    std::vector<int64_t> ids;
  };
  // "unaffable" splits into un, ##aff, ##able. Plain "aff" (7) matches only at the start of a
  // word, and inside one it is "##aff" (5). In "unaffablex" nothing covers the x, so the pieces
  // already found are discarded and the whole word becomes a single 1.
  for (const auto& [text, ids] : std::vector<Case>{
           {"unaffable", {4, 5, 6}},
           {"Running, 中文", {11, 12, 10, 8, 9}},
           {"unaffablex", {1}},  // a word that cannot be covered is one [UNK]
           {"aff 字", {7, 1}},
           {"abbb", {13, 14, 14, 14}},
       }) {
    EXPECT_EQ(tokenizer->tokenize(text, 100), ids) << text;
  }
  // A word of exactly 100 characters is still split, into "a" and 99 times "##b"; the limit of 200
  // leaves room for them all.
  EXPECT_EQ(tokenizer->tokenize("a" + std::string(99, 'b'), 200).size(), 100u);
  EXPECT_EQ(tokenizer->tokenize(std::string(101, 'a'), 100), (std::vector<int64_t>{1}));
}

TEST_F(WordPieceTest, FramesAndCutsToTheWindow) {
  // [CLS] and [SEP] count towards the window, so 5 leaves room for three of the six characters,
  // and the closing [SEP] survives the cut.
  const Encoding single = tokenizer->encode("中文中文中文", 5);
  EXPECT_EQ(single.ids, (std::vector<int64_t>{2, 8, 9, 8, 3}));
  EXPECT_EQ(single.type_ids, (std::vector<int64_t>(5, 0)));

  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "中";
  // Framed, the text would take 602 ids; without an explicit length, the cut falls at
  // kMaxInputTokens.
  EXPECT_EQ(tokenizer->encode(long_text).ids.size(), kMaxInputTokens);

  const Encoding pair = tokenizer->encode_pair("中", "文文", 16);
  EXPECT_EQ(pair.ids, (std::vector<int64_t>{2, 8, 3, 9, 9, 3}));
  // The first [SEP] belongs to segment 0 and the last to segment 1.
  EXPECT_EQ(pair.type_ids, (std::vector<int64_t>{0, 0, 0, 1, 1, 1}));
}

TEST_F(WordPieceTest, PairsCutTheLongerSideFirst) {
  auto repeat = [](const char* word, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += word;
    return s;
  };
  // 中 is id 8 and 文 id 9: count how many of each survive the cut.
  auto sizes = [&](size_t a, size_t b, size_t max_len) {
    const Encoding e = tokenizer->encode_pair(repeat("中", a), repeat("文", b), max_len);
    // The 3 stands for [CLS] and two [SEP]; a cut pair must fill the window exactly.
    EXPECT_EQ(e.ids.size(), std::min(a + b + 3, max_len));
    return std::pair<size_t, size_t>{std::count(e.ids.begin(), e.ids.end(), 8),
                                     std::count(e.ids.begin(), e.ids.end(), 9)};
  };
  // A window of 13 leaves 10 places for text. The shorter side keeps its 3 tokens and the longer
  // is cut from 20 to 7.
  EXPECT_EQ(sizes(3, 20, 13), (std::pair<size_t, size_t>{3, 7}));
  EXPECT_EQ(sizes(20, 3, 13), (std::pair<size_t, size_t>{7, 3}));
  EXPECT_EQ(sizes(20, 20, 13), (std::pair<size_t, size_t>{5, 5}));
  // With 11 places for two equal sides, the odd one goes to the first text: at 6 and 6 the second
  // loses a token.
  EXPECT_EQ(sizes(20, 20, 14), (std::pair<size_t, size_t>{6, 5}));
}

TEST(WordPieceFiles, VocabTxtNeedsTheSpecialTokens) {
  testing::TempDir dir;
  testing::write_file(dir / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\nhello\n");
  auto tokenizer = WordPieceTokenizer::from_vocab_txt(dir / "vocab.txt");
  ASSERT_TRUE(tokenizer.has_value()) << tokenizer.error().to_string();
  // The id is the zero-based line number, so "hello" on the fifth line is 4. Finding it from
  // "HELLO" shows that a plain vocabulary file gets lowercasing by default.
  EXPECT_EQ((*tokenizer)->tokenize("HELLO", 10), (std::vector<int64_t>{4}));

  testing::write_file(dir / "vocab.txt", "[PAD]\n[CLS]\n[SEP]\n");
  auto missing = WordPieceTokenizer::from_vocab_txt(dir / "vocab.txt");
  ASSERT_FALSE(missing.has_value());
  // A vocabulary without [UNK] is refused at load time, before any text is tokenised.
  EXPECT_EQ(missing.error().message(), "the vocabulary has no [UNK] token");
}

TEST(WordPieceFiles, TokenizerJsonReadsTheNormalizerFlags) {
  testing::TempDir dir;
  testing::write_file(dir / "tokenizer.json", R"({
    "normalizer": {"type": "BertNormalizer", "lowercase": false, "strip_accents": null},
    "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
              "vocab": {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "Hi": 4, "hi": 5}}})");
  auto tokenizer = WordPieceTokenizer::from_tokenizer_json(dir / "tokenizer.json");
  ASSERT_TRUE(tokenizer.has_value()) << tokenizer.error().to_string();
  // Were the lowercase flag ignored, both words would come out as 5.
  EXPECT_EQ((*tokenizer)->tokenize("Hi hi", 10), (std::vector<int64_t>{4, 5}));

  testing::write_file(dir / "tokenizer.json", R"({"model": {"type": "Unigram", "vocab": []}})");
  auto unigram = WordPieceTokenizer::from_tokenizer_json(dir / "tokenizer.json");
  ASSERT_FALSE(unigram.has_value());
  EXPECT_NE(unigram.error().message().find("only WordPiece"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::providers::embedding::tokenizer
