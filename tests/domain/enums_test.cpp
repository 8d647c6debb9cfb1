/*
 * Checks how enum values are read from loose text and written back as one fixed spelling. Parsers
 * trim Unicode white space, fold ASCII case and then need an exact match, returning nullopt for
 * unknown text. Some accept aliases, so parsing may map several spellings to a value that
 * to_string writes in just one way.
 */
#include "domain/enums.hpp"

#include <gtest/gtest.h>

namespace quillmere::domain {
namespace {

TEST(EnumParse, TrimsAndLowerCasesAsciiOnly) {
  EXPECT_EQ(parse_index_status(" INDEXED\t"), IndexStatus::Indexed);
  EXPECT_EQ(parse_index_status("\xE3\x80\x80pending\xC2\xA0"),
            IndexStatus::Pending);  // U+3000, U+00A0
  // A prefix of a valid name is not enough.
  EXPECT_EQ(parse_index_status("index"), std::nullopt);
  EXPECT_EQ(parse_knowledge_stage("  Opinion "), KnowledgeStage::Opinion);
  EXPECT_EQ(to_string(*parse_knowledge_stage("  Opinion ")), "opinion");
  EXPECT_EQ(parse_lifecycle("Archived"), Lifecycle::Archived);
  EXPECT_EQ(parse_source_type("WEBCLIP"), SourceType::Webclip);
  // Hyphens do not stand in for underscores in collection names.
  EXPECT_EQ(parse_collection("my-opinion-lib"), std::nullopt);
  EXPECT_EQ(parse_collection("My_Opinion_Lib"), Collection::MyOpinionLib);
  // A full-width capital is not lower-cased, so it never matches.
  EXPECT_EQ(parse_lifecycle("\xEF\xBC\xA1"
                            "ctive"),
            std::nullopt);
}

// Blank text means "not given". Retrieval mode alone turns that into a default, Hybrid, while
// unknown text such as "fuzzy" still yields nullopt.
TEST(EnumParse, BlankIsNoneExceptForRetrievalMode) {
  for (const char* blank : {"", "   ", "\t\n"}) {
    EXPECT_EQ(parse_index_status(blank), std::nullopt);
    EXPECT_EQ(parse_knowledge_stage(blank), std::nullopt);
    EXPECT_EQ(parse_lifecycle(blank), std::nullopt);
    EXPECT_EQ(parse_source_type(blank), std::nullopt);
    EXPECT_EQ(parse_collection(blank), std::nullopt);
    EXPECT_EQ(parse_llm_api_style(blank), std::nullopt);
    EXPECT_EQ(parse_retrieval_mode(blank), RetrievalMode::Hybrid);
  }
}

TEST(EnumParse, Aliases) {
  struct Case {
    const char* text;
    std::optional<RetrievalMode> mode;
  };
  for (auto [text, mode] :
       {Case{"BM25", RetrievalMode::Keyword}, Case{"Vector", RetrievalMode::Semantic},
        Case{"ALL", RetrievalMode::Hybrid}, Case{"keyword", RetrievalMode::Keyword},
        Case{"semantic", RetrievalMode::Semantic}, Case{"fuzzy", std::nullopt}})
    EXPECT_EQ(parse_retrieval_mode(text), mode) << text;

  struct StyleCase {
    const char* text;
    std::optional<LlmApiStyle> style;
  };
  // The hyphen and underscore forms are separate aliases; the form with a space is not accepted.
  for (auto [text, style] :
       {StyleCase{"OpenAI-Compatible", LlmApiStyle::OpenAiCompatible},
        StyleCase{"openai_compatible", LlmApiStyle::OpenAiCompatible},
        StyleCase{"OPENAI", LlmApiStyle::OpenAiCompatible},
        StyleCase{"Claude", LlmApiStyle::Anthropic}, StyleCase{"openai compatible", std::nullopt}})
    EXPECT_EQ(parse_llm_api_style(text), style) << text;
  // Whichever alias was read, the short name is what gets written.
  EXPECT_EQ(to_string(LlmApiStyle::OpenAiCompatible), "openai");
}

TEST(EnumWrite, EveryValueRoundTrips) {
  // The values are listed by hand, so a new enumerator is not covered until it is added here.
  for (auto v : {SourceType::Note, SourceType::Reading, SourceType::Webclip, SourceType::Meeting,
                 SourceType::Journal, SourceType::Chat, SourceType::Project, SourceType::Other})
    EXPECT_EQ(parse_source_type(to_string(v)), v);
  for (auto v : {Collection::All, Collection::MyOpinionLib, Collection::MaterialLib,
                 Collection::TimelineLib, Collection::ArchiveLib})
    EXPECT_EQ(parse_collection(to_string(v)), v);
  EXPECT_EQ(to_string(IndexStatus::Error), "error");
  EXPECT_EQ(to_string(Lifecycle::Deleted), "deleted");
}

}  // namespace
}  // namespace quillmere::domain
