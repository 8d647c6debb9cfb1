// The text block and the structured content of a search reply, built from outcomes made
// by hand over a small vault, and checked against the tool's output schema.
#include <gtest/gtest.h>

#include "mcp/engine_tools/search_tool.hpp"
#include "retrieval/distance_score.hpp"
#include "search_schema_check.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

using retrieval::EvidenceStatus;
using retrieval::RetrievalOutcome;
using retrieval::SearchHit;

// A hit with both scores and all optional fields. The offsets fit the note that the fixture
// writes: "# Tomatoes" and two line feeds take 12 characters, and the chunk text takes 26 more, so
// it ends at 38. Changing either text means recounting them.
SearchHit tomato_hit() {
  SearchHit hit;
  hit.chunk_id = "c1";
  hit.doc_id = "d1";
  hit.source_title = "Tomatoes";
  hit.source_path = "notes/tomatoes.md";
  hit.source_type = "note";
  hit.knowledge_stage = domain::KnowledgeStage::Digest;
  hit.heading_path = "Tomatoes";
  hit.chunk_text = "Water deeply.\nStake early.";
  hit.start_char = 12;
  hit.end_char = 38;
  hit.tags = {"garden"};
  hit.vector_distance = 0.158f;
  hit.bm25_score = 12.66f;
  hit.rrf_score = 0.0327;
  hit.final_score = 0.91;
  return hit;
}

// From keyword recall only; its note is not in the vault and it has no offsets.
SearchHit reading_hit() {
  // The stage and the heading stay unset too: the stage is reported as "raw", and the heading as
  // null in the object and as no line in the text.
  SearchHit hit;
  hit.chunk_id = "c2";
  hit.doc_id = "d2";
  hit.source_title = "Reading list";
  hit.source_path = "reading/list.txt";
  hit.source_type = "reading";
  hit.chunk_text = "Reading list: books.";
  hit.bm25_score = 3.04f;
  hit.rrf_score = 0.016;
  hit.final_score = 0.4;
  return hit;
}

// From vector recall only, with an empty text.
SearchHit empty_hit() {
  // Start and end are both 0, which differs from having no offsets: the hit still gets a line
  // span. The distance of 1.3 lies beyond the range of the similarity, to exercise its lower
  // bound.
  SearchHit hit;
  hit.chunk_id = "c3";
  hit.doc_id = "d3";
  hit.source_title = "Empty";
  hit.source_path = "empty.md";
  hit.source_type = "note";
  hit.knowledge_stage = domain::KnowledgeStage::Opinion;
  hit.start_char = 0;
  hit.end_char = 0;
  hit.vector_distance = 1.3f;
  return hit;
}

// Holds a small vault and the arguments of the call. Each test adjusts args, builds a
// RetrievalOutcome by hand and passes it to report(), so no engine or index is involved.
class SearchReport : public ::testing::Test {
 protected:
  // Writes the notes of two of the three sample hits; reading/list.txt is left out. The query set
  // here is a default that several tests replace.
  SearchReport() {
    testing::write_file(vault / "notes/tomatoes.md", "# Tomatoes\n\nWater deeply.\nStake early.\n");
    testing::write_file(vault / "empty.md", "");
    args.request.query = "water tomatoes";
  }

  // Both forms, the structured one checked against the tool's output schema.
  std::pair<std::string, Json> report(const RetrievalOutcome& outcome) {
    // One cache serves both forms, so the object and the text take their line numbers from the
    // same reading of a note. A later report() call starts with a fresh one.
    NoteLineCache lines(vault.path());
    Json structured = search_result_json(args, outcome, lines);
    std::string text = search_text_block(args, outcome, lines);
    EXPECT_EQ(testing::schema_mismatch(structured, testing::output_schema_of("search_kb")), "");
    return {std::move(text), std::move(structured)};
  }

  testing::TempDir vault;
  SearchKbArgs args;
};

TEST_F(SearchReport, ListsEveryHitWithPathLinesScoresAndSnippet) {
  RetrievalOutcome outcome;
  outcome.evidence = EvidenceStatus::Found;
  outcome.hits = {tomato_hit(), reading_hit(), empty_hit()};
  // The eight counters all differ, so two swapped fields show up. They also disagree with the
  // three hits on purpose: the reply has to print the counters, as in "final 1", and not count the
  // list.
  outcome.counters = {.vector_count = 4,
                      .bm25_count = 3,
                      .fused_count = 5,
                      .after_filter = 6,
                      .dropped_by_filter = 7,
                      .dropped_by_tags = 2,
                      .final_count = 1,
                      .kept_by_fallback = 8};
  // Mixed case on purpose: the reply repeats the view as it was given.
  args.request.view = "Material_Lib";
  args.request.retrieval.scope = {"notes"};
  args.request.retrieval.tags = {"garden"};
  args.request.retrieval.mode = domain::RetrievalMode::Semantic;

  const auto [text, json] = report(outcome);
  // Optional lines vanish instead of staying blank: the second hit has neither lines nor heading,
  // and the third has no heading and, its text being empty, no snippet. The header ends with an
  // empty line and each hit opens with a line feed, hence the double gap before the first hit.
  EXPECT_EQ(text,
            "query: water tomatoes\n"
            "evidence: strong (found)\n"
            "recall 4 vector / 3 keyword -> final 1\n"
            "\n"
            "\n[1] Tomatoes\n"
            "    path: notes/tomatoes.md (note, digest)\n"
            "    lines: 3-4\n"
            "    chunk_id: c1\n"
            "    heading: Tomatoes\n"
            "    similarity: 0.842  BM25: 12.7\n"
            "    snippet: Water deeply. Stake early.\n"
            "\n[2] Reading list\n"
            "    path: reading/list.txt (reading, raw)\n"
            "    chunk_id: c2\n"
            "    similarity: \u2014  BM25: 3.0\n"
            "    snippet: Reading list: books.\n"
            "\n[3] Empty\n"
            "    path: empty.md (note, opinion)\n"
            "    lines: 1-1\n"
            "    chunk_id: c3\n"
            "    similarity: 0.000  BM25: \u2014\n");

  EXPECT_EQ(json.at("counts"), Json::parse(R"({"after_filter":6,"bm25":3,"dropped_by_filter":7,
      "dropped_by_tag":2,"final":1,"fused":5,"kept_by_fallback":8,"vector":4})"));
  EXPECT_EQ(json.at("evidence"), "found");
  EXPECT_EQ(json.at("mode"), "semantic");
  EXPECT_EQ(json.at("view"), "Material_Lib");
  EXPECT_EQ(json.at("scope"), Json::array({"notes"}));
  EXPECT_EQ(json.at("tags"), Json::array({"garden"}));
  // Two ways of saying "nothing": rewritten_query is present as null when there was no retry,
  // while suggested_queries is left out when evidence was found.
  EXPECT_TRUE(json.at("rewritten_query").is_null());
  EXPECT_FALSE(json.contains("suggested_queries"));

  // Compared as a whole object, so an extra key fails as well as a missing one. The float scores
  // are cast because the reply widens them to double, and the similarity comes from the same
  // helper instead of the rounded 0.842. The text keeps the line feed that the snippet line
  // flattens.
  const Json expected_first = {
      {"char_end", 38},
      {"char_start", 12},
      {"chunk_id", "c1"},
      {"doc_id", "d1"},
      {"heading", "Tomatoes"},
      {"line_end", 4},
      {"line_start", 3},
      {"path", "notes/tomatoes.md"},
      {"rank", 1},
      {"scores",
       {{"bm25", static_cast<double>(12.66f)},
        {"final", 0.91},
        {"rrf", 0.0327},
        {"vector_distance", static_cast<double>(0.158f)},
        {"vector_similarity", static_cast<double>(retrieval::one_minus_distance(0.158f))}}},
      {"stage", "digest"},
      {"tags", {"garden"}},
      {"text", "Water deeply.\nStake early."},
      {"title", "Tomatoes"}};
  ASSERT_EQ(json.at("hits").size(), 3u);
  EXPECT_EQ(json.at("hits")[0], expected_first);

  const Json& keyword_only = json.at("hits")[1];
  EXPECT_EQ(keyword_only.at("rank"), 2);
  // Absent values stay in the object as null; at() throws if a key is missing, so leaving one out
  // fails too.
  for (const char* key : {"char_end", "char_start", "heading", "line_end", "line_start"})
    EXPECT_TRUE(keyword_only.at(key).is_null()) << key;
  EXPECT_TRUE(keyword_only.at("scores").at("vector_distance").is_null());
  EXPECT_TRUE(keyword_only.at("scores").at("vector_similarity").is_null());
  EXPECT_EQ(keyword_only.at("stage"), "raw");

  const Json& vector_only = json.at("hits")[2];
  EXPECT_TRUE(vector_only.at("scores").at("bm25").is_null());
  // 1 - 1.3 is held at 0.0, a real score, in contrast to the null of a hit without a distance.
  EXPECT_EQ(vector_only.at("scores").at("vector_similarity"), 0.0);
  EXPECT_EQ(vector_only.at("line_start"), 1);
  EXPECT_EQ(vector_only.at("line_end"), 1);
  EXPECT_EQ(vector_only.at("text"), "");
}

TEST_F(SearchReport, NoHitsEndWithTheNoEvidenceSentenceAndTheAlternatives) {
  // Five words give two alternatives: the first four words and the first two.
  args.request.query = "alpha beta gamma delta epsilon";
  RetrievalOutcome outcome;  // no evidence, no hits

  const auto [text, json] = report(outcome);
  EXPECT_EQ(text,
            "query: alpha beta gamma delta epsilon\n"
            "evidence: none (no_evidence)\n"
            "recall 0 vector / 0 keyword -> final 0\n"
            "\nno chunk met the evidence threshold - the knowledge base has nothing relevant; do "
            "not invent an answer."
            "\ntry these alternatives: alpha beta gamma delta | alpha beta");
  EXPECT_EQ(json.at("hits"), Json::array());
  EXPECT_EQ(json.at("evidence"), "no_evidence");
  EXPECT_EQ(json.at("suggested_queries"), Json::array({"alpha beta gamma delta", "alpha beta"}));
  // Neither view nor mode was set in the arguments, so these are the defaults that the reply
  // spells out.
  EXPECT_EQ(json.at("view"), "all");
  EXPECT_EQ(json.at("mode"), "hybrid");
}

TEST_F(SearchReport, NoAlternativesLeavesTheSentenceLast) {
  // The single candidate of a one-word query is the query itself, which is dropped. The key stays
  // in the object with an empty list, and the text leaves out its whole alternatives line.
  args.request.query = "alpha";
  const auto [text, json] = report(RetrievalOutcome{});
  EXPECT_TRUE(text.ends_with("do not invent an answer.")) << text;
  EXPECT_EQ(json.at("suggested_queries"), Json::array());
}

TEST_F(SearchReport, HitsWithoutEvidenceAreListedAndAlternativesOnlyStructured) {
  args.request.query = "alpha beta gamma";
  RetrievalOutcome outcome;
  // Separates two conditions that usually go together: the closing sentence and the alternatives
  // in the text depend on an empty hit list, while suggested_queries depends on the evidence
  // status.
  outcome.evidence = EvidenceStatus::NoEvidence;
  outcome.hits = {reading_hit()};

  const auto [text, json] = report(outcome);
  EXPECT_NE(text.find("\n[1] Reading list\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("try these alternatives"), std::string::npos) << text;
  EXPECT_EQ(text.find("no chunk met"), std::string::npos) << text;
  // Joining all three words would repeat the query, so the first two words are what remains.
  EXPECT_EQ(json.at("suggested_queries"), Json::array({"alpha beta"}));
}

TEST_F(SearchReport, KeywordRetryIsShownInBothForms) {
  RetrievalOutcome outcome;
  // Weak evidence counts as evidence here, so no suggested_queries key is expected.
  outcome.evidence = EvidenceStatus::WeakEvidence;
  outcome.retried_query = "water tomato";
  outcome.hits = {tomato_hit()};

  const auto [text, json] = report(outcome);
  // The recall line shows zeros beside a listed hit because the counters were left at their
  // defaults. The retry note sits between that line and the gap before the hits.
  EXPECT_TRUE(
      text.starts_with("query: water tomatoes\n"
                       "evidence: weak (partly relevant; verify) (weak_evidence)\n"
                       "recall 0 vector / 0 keyword -> final 0\n"
                       "(no evidence for the original query; retried with keywords: "
                       "water tomato)\n\n\n[1] Tomatoes\n"))
      << text;
  EXPECT_EQ(json.at("rewritten_query"), "water tomato");
  EXPECT_FALSE(json.contains("suggested_queries"));
}

TEST_F(SearchReport, SnippetCharsCutBothFormsAndZeroLeavesOnlyMetadata) {
  RetrievalOutcome outcome;
  outcome.evidence = EvidenceStatus::Found;
  outcome.hits = {tomato_hit()};

  // "Water deeply." is 13 characters, the line feed is the 14th and "St" makes 16. Both forms cut
  // at the same place, but the snippet line shows the line feed as a space.
  args.snippet_chars = 16;
  auto [cut_text, cut_json] = report(outcome);
  EXPECT_NE(cut_text.find("    snippet: Water deeply. St\n"), std::string::npos) << cut_text;
  EXPECT_EQ(cut_json.at("hits")[0].at("text"), "Water deeply.\nSt");

  // Zero removes the snippet line, so the text ends with the scores, while the object keeps its
  // text key with an empty string.
  args.snippet_chars = 0;
  auto [bare_text, bare_json] = report(outcome);
  EXPECT_EQ(bare_text.find("snippet:"), std::string::npos) << bare_text;
  EXPECT_TRUE(bare_text.ends_with("    similarity: 0.842  BM25: 12.7\n")) << bare_text;
  EXPECT_EQ(bare_json.at("hits")[0].at("text"), "");
}

}  // namespace
}  // namespace quillmere::mcp::engine_tools
