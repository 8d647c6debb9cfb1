/*
 * Converts the domain's enumerations to text and back. Most of them have one table of spellings
 * that serves both directions: `parse_in` searches it by word and `written` by value, and the
 * public functions just pick the table. The order of rows therefore matters when a value has
 * several spellings. Query intents and evidence grades use switches instead, and evidence grades
 * are parsed by comparing against their own written forms.
 */
#include "domain/enums.hpp"

#include <array>
#include <string>
#include <utility>

#include "text/unicode.hpp"

namespace quillmere::domain {
namespace {

// Spellings must be lower-case ASCII, because `parse_in` lower-cases the input but not the table.
// N must equal the number of rows: a larger N would leave entries with an empty spelling and a
// zero value.
template <class E, size_t N>
using Spellings = std::array<std::pair<std::string_view, E>, N>;

constexpr Spellings<IndexStatus, 3> kIndexStatus{{
    {"pending", IndexStatus::Pending},
    {"indexed", IndexStatus::Indexed},
    {"error", IndexStatus::Error},
}};
constexpr Spellings<KnowledgeStage, 3> kStage{{
    {"opinion", KnowledgeStage::Opinion},
    {"digest", KnowledgeStage::Digest},
    {"raw", KnowledgeStage::Raw},
}};
constexpr Spellings<Lifecycle, 3> kLifecycle{{
    {"active", Lifecycle::Active},
    {"archived", Lifecycle::Archived},
    {"deleted", Lifecycle::Deleted},
}};
constexpr Spellings<SourceType, 8> kSourceType{{
    {"note", SourceType::Note},
    {"reading", SourceType::Reading},
    {"webclip", SourceType::Webclip},
    {"meeting", SourceType::Meeting},
    {"journal", SourceType::Journal},
    {"chat", SourceType::Chat},
    {"project", SourceType::Project},
    {"other", SourceType::Other},
}};
// Underscores are part of the word, so "my opinion lib" does not parse.
constexpr Spellings<Collection, 5> kCollection{{
    {"all", Collection::All},
    {"my_opinion_lib", Collection::MyOpinionLib},
    {"material_lib", Collection::MaterialLib},
    {"timeline_lib", Collection::TimelineLib},
    {"archive_lib", Collection::ArchiveLib},
}};
// Several words lead to one mode: "vector" and "semantic" both give Semantic. Here "all" means
// Hybrid, while in the collection table it is a value of its own.
constexpr Spellings<RetrievalMode, 6> kRetrievalMode{{
    {"hybrid", RetrievalMode::Hybrid},
    {"all", RetrievalMode::Hybrid},
    {"semantic", RetrievalMode::Semantic},
    {"vector", RetrievalMode::Semantic},
    {"keyword", RetrievalMode::Keyword},
    {"bm25", RetrievalMode::Keyword},
}};
// "openai" must stay ahead of its aliases, as `to_string` returns the first row with the value.
// Hyphen and underscore forms are separate rows because parsing does not fold one into the other.
constexpr Spellings<LlmApiStyle, 5> kApiStyle{{
    {"openai", LlmApiStyle::OpenAiCompatible},
    {"openai_compatible", LlmApiStyle::OpenAiCompatible},
    {"openai-compatible", LlmApiStyle::OpenAiCompatible},
    {"anthropic", LlmApiStyle::Anthropic},
    {"claude", LlmApiStyle::Anthropic},
}};

// " BM25 " is trimmed and lower-cased to "bm25" and yields Keyword from the mode table; "bm25
// index" matches no row and yields nothing.
template <class E, size_t N>
std::optional<E> parse_in(const Spellings<E, N>& table, std::string_view text) {
  std::string word = text::ascii_lowercase(text::trim(text));
  if (word.empty()) return std::nullopt;
  for (const auto& [spelling, value] : table)
    if (word == spelling) return value;
  return std::nullopt;
}

// The first spelling listed for a value is its written form.
template <class E, size_t N>
std::string_view written(const Spellings<E, N>& table, E value) {
  // The returned view points at a string literal and stays valid for the whole run. A value
  // without a row gives an empty view.
  for (const auto& [spelling, v] : table)
    if (v == value) return spelling;
  return {};
}

}  // namespace

std::string_view to_string(IndexStatus v) {
  return written(kIndexStatus, v);
}
std::string_view to_string(KnowledgeStage v) {
  return written(kStage, v);
}
std::string_view to_string(Lifecycle v) {
  return written(kLifecycle, v);
}
std::string_view to_string(SourceType v) {
  return written(kSourceType, v);
}
std::string_view to_string(Collection v) {
  return written(kCollection, v);
}
std::string_view to_string(LlmApiStyle v) {
  return written(kApiStyle, v);
}

std::optional<IndexStatus> parse_index_status(std::string_view t) {
  return parse_in(kIndexStatus, t);
}
std::optional<KnowledgeStage> parse_knowledge_stage(std::string_view t) {
  return parse_in(kStage, t);
}
std::optional<Lifecycle> parse_lifecycle(std::string_view t) {
  return parse_in(kLifecycle, t);
}
std::optional<SourceType> parse_source_type(std::string_view t) {
  return parse_in(kSourceType, t);
}
std::optional<Collection> parse_collection(std::string_view t) {
  return parse_in(kCollection, t);
}
std::optional<RetrievalMode> parse_retrieval_mode(std::string_view t) {
  // Must come before the table search, which gives nothing for blank text. An unknown word still
  // fails: "  " is Hybrid, "fuzzy" is nullopt.
  if (text::trim(t).empty()) return RetrievalMode::Hybrid;
  return parse_in(kRetrievalMode, t);
}
std::optional<LlmApiStyle> parse_llm_api_style(std::string_view t) {
  return parse_in(kApiStyle, t);
}

// These labels are output only; no parser here reads them back.
std::string_view intent_label(QueryIntent intent) {
  switch (intent) {
    case QueryIntent::Fact:
      return "事实";
    case QueryIntent::Opinion:
      return "观点";
    case QueryIntent::Evolution:
      return "演变";
    case QueryIntent::Comparison:
      return "对比";
    case QueryIntent::Summary:
      return "总结";
  }
  return {};
}

std::string_view to_string(EvidenceStatus status) {
  switch (status) {
    case EvidenceStatus::Found:
      return "found";
    case EvidenceStatus::WeakEvidence:
      return "weak_evidence";
    case EvidenceStatus::NoEvidence:
      return "no_evidence";
  }
  return {};
}

std::string_view debug_name(EvidenceStatus status) {
  switch (status) {
    case EvidenceStatus::Found:
      return "Found";
    case EvidenceStatus::WeakEvidence:
      return "WeakEvidence";
    case EvidenceStatus::NoEvidence:
      return "NoEvidence";
  }
  return {};
}

// Compares exactly, without the trimming and lower-casing of the table parsers: "weak_evidence"
// parses, while "Found" and " found" do not. Using `to_string` keeps both directions in step.
std::optional<EvidenceStatus> parse_evidence_status(std::string_view text) {
  for (auto s : {EvidenceStatus::Found, EvidenceStatus::WeakEvidence, EvidenceStatus::NoEvidence})
    if (text == to_string(s)) return s;
  return std::nullopt;
}

}  // namespace quillmere::domain
