/*
 * Checks the conversions between stored column values and C++ values, without opening a database.
 * Tag lists go to JSON text and back, embeddings to blobs and back, words become enum values, and
 * the clock becomes a time stamp that sorts as text. The readers treat bad input differently: tag
 * text that is no JSON array of strings is split instead, a blob of the wrong length gives an
 * empty vector, and an unknown enum word gives an error.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "storage/sqlite/codecs.hpp"

namespace quillmere::storage::sqlite {
namespace {

using Tags = std::vector<std::string>;

TEST(ParseTags, DecodesArraysAndFallsBackToSplitting) {
  struct Case {
    std::string text;
    Tags expected;
  };
  // Surrounding blanks go first, then all leading # signs, then empty tags are dropped. So "##a"
  // gives "a", but "# b" keeps the blank that stood behind its sign. When text is split at commas,
  // brackets and quotes at the ends of a piece are stripped and those inside it stay.
  const Case cases[] = {
      {"", {}},
      {"  []  ", {}},
      {R"(["#rag", "  agent ", "", "#"])", {"rag", "agent"}},
      {R"(["##a", "# b", "a", "a"])", {"a", " b", "a", "a"}},  // order and duplicates kept
      {R"(  ["x"]  )", {"x"}},
      {"[1, 2]", {"1", "2"}},                    // not strings: split instead
      {R"(["a"] trailing)", {"a\"] trailing"}},  // not a lone array: split
      {"#rag, #agent", {"rag", "agent"}},
      {"[rag", {"rag"}},
      {R"({"a": 1})", {"{\"a\": 1}"}},
      {R"(["a", "b")", {"a", "b"}},
      {" , ,", {}},
      // The compact form tags_json writes, and its near misses, read as a JSON parser does.
      {R"(["#a","周 ","b"])", {"a", "周", "b"}},
      {R"(["a\u0062","c"])", {"ab", "c"}},
      {R"(["a",])", {"a"}},
      {R"(["a""b"])", {"a\"\"b"}},
      {"[\"a\tb\"]", {"a\tb"}},  // a raw control character is no JSON: split
      {"[\"\xff\"]", {"\xff"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tags(c.text), c.expected) << c.text;
}

TEST(TagsJson, IsCompactAndRoundTrips) {
  EXPECT_EQ(tags_json({}), "[]");
  EXPECT_TRUE(parse_tags(tags_json({})).empty());
  Tags tags = {"rag", "中文", "with \"quote\"", "a,b"};
  EXPECT_EQ(tags_json(tags), R"(["rag","中文","with \"quote\"","a,b"])");
  // The round trip holds because none of these tags starts with # or has outer blanks, which
  // reading would remove. "a,b" stays whole because the text is read as JSON and not split.
  EXPECT_EQ(parse_tags(tags_json(tags)), tags);
  // Invalid UTF-8 is replaced, never thrown on.
  EXPECT_EQ(tags_json(Tags{"\xff"}), "[\"\xEF\xBF\xBD\"]");
}

TEST(Embedding, BytesAreLittleEndianFloats) {
  std::vector<float> vector = {1.0f, -2.5f, 0.0f, 3.25e-3f};
  Blob blob = embedding_to_blob(vector);
  ASSERT_EQ(blob.size(), 16u);
  // 1.0f has the bit pattern 0x3f800000, so its lowest byte comes first and 0x3f last.
  EXPECT_EQ((std::vector<std::uint8_t>(blob.begin(), blob.begin() + 4)),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3f}));
  EXPECT_EQ(decode_embedding(blob), vector);
  // This call takes the blob by move, so it has to come after every other use of it.
  EXPECT_EQ(decode_embedding_blob(std::move(blob)), vector);
  EXPECT_TRUE(embedding_to_blob({}).empty());
  EXPECT_EQ(embedding_to_blob(std::vector<float>(512, 0.5f)).size(), 2048u);

  // Six bytes are no multiple of the four a float takes. The whole blob is given up rather than
  // read as one float with two bytes left over.
  EXPECT_TRUE(decode_embedding(Blob(6, 0)).empty());
  EXPECT_TRUE(decode_embedding(Blob{}).empty());
  EXPECT_EQ(decode_embedding(Blob(8, 0)).size(), 2u);
}

TEST(EnumColumns, ParseLenientlyAndRejectUnknownWords) {
  // Letter case and surrounding blanks are ignored when a word is matched.
  EXPECT_EQ(get_index_status("Pending").value(), domain::IndexStatus::Pending);
  EXPECT_EQ(get_lifecycle(" archived ").value(), domain::Lifecycle::Archived);
  EXPECT_EQ(get_source_type("webclip").value(), domain::SourceType::Webclip);
  EXPECT_EQ(get_knowledge_stage("DIGEST").value(), domain::KnowledgeStage::Digest);

  auto status = get_index_status("done");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), ErrorKind::Invalid);
  EXPECT_EQ(status.error().to_string(), "Invalid data: invalid value for index_status: done");
  // The stored text is quoted exactly, blanks included.
  EXPECT_EQ(get_lifecycle(" gone ").error().message(), "invalid value for lifecycle:  gone ");
  EXPECT_EQ(get_source_type("").error().message(), "invalid value for source_type: ");
  EXPECT_EQ(get_knowledge_stage("x").error().message(), "invalid value for knowledge_stage: x");
}

TEST(NowRfc3339, FixedWidthUtcMillisecondsThatSortAsTime) {
  std::string first = now_rfc3339();
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)")))
      << first;
  // Two milliseconds exceed the resolution of the time stamp. Without the pause both texts could
  // be equal and the strict comparison would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string second = now_rfc3339();
  EXPECT_LT(first, second);
}

}  // namespace
}  // namespace quillmere::storage::sqlite
