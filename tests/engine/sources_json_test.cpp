/*
 * Checks the exact JSON text written for a list of source cards and for single numbers. One shared
 * card is compared as a whole, which fixes the key order and the nulls; a changed copy is searched
 * for fragments and then parsed back with nlohmann::json, so spelling and meaning are both
 * covered. A table of values fixes the number forms.
 */
#include "engine/sources_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace quillmere::engine {
namespace {

// Leaves the URI, heading path, distance and keyword score unset, so they must appear as null, and
// the tags empty, so they must appear as [].
retrieval::SourceCard card() {
  retrieval::SourceCard c;
  c.source_id = "S1";
  c.chunk_id = "c1";
  c.doc_id = "d1";
  c.source_title = "标题";
  c.source_path = "notes/a b.md";
  c.source_type = "note";
  c.knowledge_stage = "raw";
  c.importance = -3;
  c.doc_time = "2026-01-02";
  c.source_time = "2026-01-02T03:04:05Z";
  c.chunk_text = "text";
  c.final_score = 2.0;
  return c;
}

TEST(SourcesJson, EmptyListAndKeyOrder) {
  EXPECT_EQ(sources_json({}), "[]");
  const retrieval::SourceCard one[] = {card()};
  EXPECT_EQ(sources_json(one),
            "[{\"source_id\":\"S1\",\"chunk_id\":\"c1\",\"doc_id\":\"d1\",\"source_title\":"
            "\"标题\",\"source_path\":\"notes/a b.md\",\"source_uri\":null,\"source_type\":"
            "\"note\",\"knowledge_stage\":\"raw\",\"importance\":-3,\"tags\":[],\"heading_path\":"
            "null,\"doc_time\":\"2026-01-02\",\"source_time\":\"2026-01-02T03:04:05Z\","
            "\"chunk_text\":\"text\",\"vector_distance\":null,\"bm25_score\":null,"
            "\"final_score\":2.0}]");
}

TEST(SourcesJson, EscapesAndNumbersReadBack) {
  auto c = card();
  c.tags = {"say \"hi\"", "back\\slash", "line\nbreak\ttab\x01", "a/b", "中文"};
  c.heading_path = "H1 > H2";
  c.source_uri = "obsidian://open?vault=v&file=a";
  // A float widened to double first would print as 0.10000000149011612; the text must be the
  // shortest that names the float.
  c.vector_distance = 0.1f;
  c.bm25_score = 12.5f;
  // JSON has no form for NaN, so null is expected.
  c.final_score = std::numeric_limits<double>::quiet_NaN();
  const retrieval::SourceCard one[] = {c};
  const std::string text = sources_json(one);
  EXPECT_NE(text.find("\"line\\nbreak\\ttab\\u0001\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"a/b\""), std::string::npos);
  EXPECT_NE(text.find("\"vector_distance\":0.1,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"final_score\":null}"), std::string::npos);
  auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed[0]["tags"].get<std::vector<std::string>>(), c.tags);
  EXPECT_EQ(parsed[0]["bm25_score"].get<double>(), 12.5);
}

// Whole values keep a ".0" so that they read back as floating point. Plain digits reach 1e15, and
// 1e16 switches to an exponent.
TEST(SourcesJson, ShortestNumberForms) {
  const std::pair<double, const char*> doubles[] = {
      {2.0, "2.0"},         {0.5, "0.5"},       {1e-7, "1e-7"},
      {123.25, "123.25"},   {-0.001, "-0.001"}, {1e16, "1e16"},
      {1.5e300, "1.5e300"}, {0.0, "0.0"},       {1e15, "1000000000000000.0"},
  };
  for (auto [value, text] : doubles) EXPECT_EQ(json_number(value), text) << value;
  EXPECT_EQ(json_number(0.1f), "0.1");
  EXPECT_EQ(json_number(1e-7f), "1e-7");
  EXPECT_EQ(json_number(3.0f), "3.0");
}

}  // namespace
}  // namespace quillmere::engine
