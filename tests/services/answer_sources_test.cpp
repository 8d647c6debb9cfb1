/*
 * Checks the JSON written for a retrieved source in its two shapes: the stored SourceCard and the
 * SourceDto sent in a reply. SourceDto::from_hit copies a card, adds a citation number and a score
 * derived from the distance, and puts the card's doc_time under create_time. Both shapes are
 * compared as exact text, which fixes key order, escaping and number format. They differ on absent
 * values, which the card writes as null and the reply leaves out, except for the citation number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "retrieval/distance_score.hpp"
#include "retrieval/source_card.hpp"
#include "services/answer_json.hpp"
#include "services/answer_sources.hpp"

namespace quillmere::services {
namespace {

using retrieval::SourceCard;

// Sets every optional field, and uses text that needs care in JSON: quotes, a backslash, a
// newline, a tab and a control character. The slash after \x01 also ends that escape; a letter
// such as e there would be read as another hex digit.
SourceCard full_card() {
  return SourceCard{
      .source_id = "S2",
      .chunk_id = "c_1",
      .doc_id = "d_1",
      .source_title = "向量 \"检索\"",
      .source_path = "notes/a\\b.md",
      .source_uri = "obsidian://open?file=notes%2Fa.md",
      .source_type = "note",
      .knowledge_stage = "opinion",
      .importance = -2,
      .tags = {"ai", "检索"},
      .heading_path = "H1 > H2",
      .doc_time = "2023-11-14",
      .source_time = "2023-11-14T22:13:20Z",
      .chunk_text = "line\n\ttab\x01/end",
      .vector_distance = 0.3f,
      .bm25_score = 27.5f,
      .final_score = 0.1,
  };
}

TEST(SourceCardJson, WritesEveryFieldInOrderCompactly) {
  EXPECT_EQ(to_json(full_card()),
            R"({"source_id":"S2","chunk_id":"c_1","doc_id":"d_1","source_title":"向量 \"检索\"",)"
            R"("source_path":"notes/a\\b.md","source_uri":"obsidian://open?file=notes%2Fa.md",)"
            R"("source_type":"note","knowledge_stage":"opinion","importance":-2,)"
            R"("tags":["ai","检索"],"heading_path":"H1 > H2","doc_time":"2023-11-14",)"
            R"("source_time":"2023-11-14T22:13:20Z","chunk_text":"line\n\ttab\u0001/end",)"
            R"("vector_distance":0.3,"bm25_score":27.5,"final_score":0.1})");
}

TEST(SourceCardJson, AbsentAndNonFiniteValuesAreNull) {
  SourceCard card = full_card();
  card.source_uri.reset();
  card.heading_path.reset();
  card.vector_distance.reset();
  // JSON has no way to write infinity or NaN, so both become null, just like an absent value.
  card.bm25_score = std::numeric_limits<float>::infinity();
  card.final_score = std::nan("");
  card.tags.clear();
  const std::string json = to_json(card);
  for (const char* part : {R"("source_uri":null)", R"("heading_path":null)", R"("tags":[])",
                           R"("vector_distance":null,"bm25_score":null,"final_score":null})"})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;

  EXPECT_EQ(sources_json(std::span<const SourceCard>{}), "[]");
  const SourceCard two[] = {full_card(), card};
  // The list is the cards' own JSON joined by commas without blanks, so a card reads the same
  // alone and in a list.
  EXPECT_EQ(sources_json(two), "[" + to_json(two[0]) + "," + json + "]");
}

// Writes the fewest digits that read back to the same value. Whole numbers keep a ".0", so they
// still look like floating point.
TEST(JsonNumbers, ShortestFormAtTheirOwnPrecision) {
  struct FloatCase {
    float value;
    const char* text;
  };
  // Small values stay positional down to 1e-5, written 0.00001, and 1e-7 takes an exponent. On the
  // large side 1e13 already has one as a float, whereas the doubles below stay positional at 1e15
  // and switch at 1e16.
  const FloatCase floats[] = {
      {0.3f, "0.3"},   {2.0f, "2.0"},           {0.0f, "0.0"},       {-1.5f, "-1.5"},
      {1e-7f, "1e-7"}, {1.25e-7f, "1.25e-7"},   {0.0001f, "0.0001"}, {1e-5f, "0.00001"},
      {1e13f, "1e13"}, {123456.0f, "123456.0"}, {1.5e20f, "1.5e20"}, {25.5f, "25.5"},
  };
  for (const auto& c : floats) {
    std::string out;
    // The value has to stay a float up to this point: 0.3f widened to double would need
    // 0.30000001192092896 to read back.
    json_text::append_number(out, std::optional<float>(c.value));
    EXPECT_EQ(out, c.text) << c.value;
  }
  struct DoubleCase {
    double value;
    const char* text;
  };
  // The sign of negative zero is kept, and the last digit of 0.016393442622950821 goes because the
  // shorter form already identifies the same double.
  const DoubleCase doubles[] = {
      {0.1, "0.1"},   {2.0, "2.0"},   {1e15, "1000000000000000.0"},
      {1e16, "1e16"}, {1e-7, "1e-7"}, {0.016393442622950821, "0.01639344262295082"},
      {-0.0, "-0.0"},
  };
  for (const auto& c : doubles) {
    std::string out;
    json_text::append_number(out, std::optional<double>(c.value));
    EXPECT_EQ(out, c.text) << c.value;
  }
}

TEST(JsonStrings, InvalidUtf8BecomesReplacementCharacter) {
  std::string out;
  // The literal is split because a hex escape takes every hex digit that follows, and "\xffb"
  // would be read as one number. The expected text is split for the same reason; its three bytes
  // EF BF BD are U+FFFD in UTF-8.
  json_text::append_string(out,
                           "a\xff"
                           "b");
  EXPECT_EQ(out,
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(SourceDto, CarriesTheCardWithCitationAndDistanceScore) {
  const SourceCard card = full_card();
  // The citation number is given separately and need not match the source id: here it is 3 for
  // "S2".
  const SourceDto dto = SourceDto::from_hit(card, 3u);
  EXPECT_EQ(dto.create_time, card.doc_time);
  EXPECT_EQ(dto.source_time, card.source_time);
  EXPECT_EQ(to_json(dto),
            R"({"source_id":"S2","citation_number":3,"chunk_id":"c_1","doc_id":"d_1",)"
            R"("source_title":"向量 \"检索\"","source_path":"notes/a\\b.md",)"
            R"("source_uri":"obsidian://open?file=notes%2Fa.md","source_type":"note",)"
            R"("knowledge_stage":"opinion","importance":-2,"tags":["ai","检索"],)"
            R"("heading_path":"H1 > H2","source_time":"2023-11-14T22:13:20Z",)"
            R"("create_time":"2023-11-14","similarity":0.7,"vector_distance":0.3,)"
            R"("bm25_score":27.5,"final_score":0.1,"chunk_text":"line\n\ttab\u0001/end"})");

  struct Case {
    std::optional<float> distance;
    std::optional<float> similarity;
  };
  // The score is 1 minus the distance, held between 0 and 1: 0.25 gives 0.75, 1.4 would give -0.4
  // and becomes 0, and -0.5 would give 1.5 and becomes 1. Without a distance there is no score,
  // rather than a score of 0.
  const Case cases[] = {{0.25f, 0.75f}, {1.4f, 0.0f}, {-0.5f, 1.0f}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SourceCard keyword_only = card;
    keyword_only.vector_distance = c.distance;
    EXPECT_EQ(SourceDto::from_hit(keyword_only, std::nullopt).one_minus_distance, c.similarity);
  }
}

// The reply leaves out what the card lacks, where the stored card writes null; a number that
// is not finite is null in both.
TEST(SourceDto, LeavesOutAbsentValuesButKeepsTheCitationKey) {
  SourceCard card = full_card();
  card.source_uri.reset();
  card.heading_path.reset();
  card.vector_distance.reset();
  card.bm25_score.reset();
  // Only citation_number is written as null. The score disappears together with the distance it is
  // computed from.
  EXPECT_EQ(to_json(SourceDto::from_hit(card, std::nullopt)),
            R"({"source_id":"S2","citation_number":null,"chunk_id":"c_1","doc_id":"d_1",)"
            R"("source_title":"向量 \"检索\"","source_path":"notes/a\\b.md",)"
            R"("source_type":"note","knowledge_stage":"opinion","importance":-2,)"
            R"("tags":["ai","检索"],"source_time":"2023-11-14T22:13:20Z",)"
            R"("create_time":"2023-11-14","final_score":0.1,)"
            R"("chunk_text":"line\n\ttab\u0001/end"})");

  // A NaN distance is present, so its key stays and the value is null. The score derived from it
  // is null as well and is not clamped to 0. The bm25 score is still absent, which is why
  // final_score follows directly.
  card.vector_distance = std::nanf("");
  card.final_score = std::nan("");
  const std::string json = to_json(SourceDto::from_hit(card, 1u));
  EXPECT_NE(json.find(R"("similarity":null,"vector_distance":null,"final_score":null)"),
            std::string::npos)
      << json;
}

// One card gives the stored record and the reply's record the same values under every key
// they share; the reply adds its citation number and score and names the date create_time.
TEST(SourceDto, SharesEveryValueWithTheStoredCard) {
  // The card must have all its optional fields set here: an absent one would be null in the stored
  // form but missing from the reply, and the two objects would differ.
  const SourceCard card = full_card();
  const auto stored = nlohmann::json::parse(to_json(card));
  auto reply = nlohmann::json::parse(to_json(SourceDto::from_hit(card, 2u)));
  EXPECT_EQ(reply["citation_number"], 2);
  // Read back as a float because the score was computed and written at that precision.
  EXPECT_EQ(reply["similarity"].get<float>(), retrieval::one_minus_distance(0.3f));
  EXPECT_EQ(reply["create_time"], stored["doc_time"]);
  // Removes what the reply adds or renames, and doc_time goes from the stored side below. What
  // remains must match key by key; parsed objects ignore key order, which the exact-text tests
  // cover.
  for (const char* added : {"citation_number", "similarity", "create_time"}) reply.erase(added);
  auto card_fields = stored;
  card_fields.erase("doc_time");
  EXPECT_EQ(reply, card_fields);
}

}  // namespace
}  // namespace quillmere::services
