/*
 * Checks the segmenter against a recorded reference corpus, a table of edge cases, malformed input
 * and parallel callers. Results are compared as one string, with the tokens separated by single
 * blanks.
 */
#include "text/segment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace quillmere::text {
namespace {

// A blank that is itself a token gets a separator on both sides: "a", " ", "b" becomes a, three
// blanks, b.
std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) out += (i ? " " : "") + tokens[i];
  return out;
}

// The reference segmenter's output for a few hundred mixed lines
// (scripts/make_segment_fixture.py).
TEST(SegmentWords, AgreesWithReferenceSegmenterOnMixedCorpus) {
  std::ifstream in(std::string(QUILLMERE_TEST_DATA_DIR) + "/segment/reference.jsonl");
  ASSERT_TRUE(in) << "missing fixture";
  size_t lines = 0, agree = 0;
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line);
    auto text = entry["text"].get<std::string>();
    auto expected = joined(entry["tokens"].get<std::vector<std::string>>());
    ++lines;
    if (segment_words(text) == expected) {
      ++agree;
    } else {
      // This failure is not fatal, so one run lists every line that disagrees.
      ADD_FAILURE() << "text:     [" << text << "]\nexpected: [" << expected << "]\nactual:   ["
                    << segment_words(text) << "]";
    }
  }
  // Without this floor an empty fixture would pass, as zero lines would equal zero agreements.
  EXPECT_GE(lines, 300u);
  EXPECT_EQ(agree, lines);
}

TEST(SegmentWords, EdgeCases) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"数据库", "数据库"},
      {"hello world", "hello   world"},  // the blank is a token of its own
      {"abc123", "abc123"},
      {"向量数据库", "向量 数据库"},
      {"龘靐", "龘 靐"},  // characters outside the dictionary stay alone
      {"a\r\nb", "a \r\n b"},
      {"C++和Python3", "C++ 和 Python3"},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_words(c.input), c.expected) << c.input;
}

TEST(SegmentWords, InvalidUtf8IsReplacedNotDropped) {
  // The literal is split because a hex escape takes all hex digits that follow, and c and d are
  // such digits. The byte FF becomes U+FFFD, a token of its own.
  EXPECT_EQ(segment_words("ab\xff"
                          "cd"),
            "ab \xEF\xBF\xBD cd");
}

TEST(SegmentWords, ConcurrentCallersGetTheSameResult) {
  const std::string text = "我们在本地建立知识库，使用 BM25 和向量检索。";
  const std::string expected = segment_words(text);
  std::vector<std::jthread> threads;
  // Sized before the threads start and never resized, so each thread writes its own element
  // without a lock.
  std::vector<std::string> results(8);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) results[t] = segment_words(text);
    });
  }
  // Destroying a jthread joins it, so all writes are finished before the results are read.
  threads.clear();
  for (const auto& r : results) EXPECT_EQ(r, expected);
  EXPECT_FALSE(segmenter_dictionary_path().empty());
}

}  // namespace
}  // namespace quillmere::text
