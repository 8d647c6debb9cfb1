// The closed enumerations of the domain, their written forms and total parsers.
// Parsers trim Unicode white space, lower-case ASCII letters and match whole words.
#pragma once

#include <optional>
#include <string_view>

namespace quillmere::domain {

enum class IndexStatus { Pending, Indexed, Error };
enum class KnowledgeStage { Opinion, Digest, Raw };
enum class Lifecycle { Active, Archived, Deleted };
enum class SourceType { Note, Reading, Webclip, Meeting, Journal, Chat, Project, Other };
enum class Collection { All, MyOpinionLib, MaterialLib, TimelineLib, ArchiveLib };
enum class RetrievalMode { Hybrid, Semantic, Keyword };
enum class LlmApiStyle { OpenAiCompatible, Anthropic };

std::string_view to_string(IndexStatus v);
std::string_view to_string(KnowledgeStage v);
std::string_view to_string(Lifecycle v);
std::string_view to_string(SourceType v);
std::string_view to_string(Collection v);
// The canonical spelling: "openai" or "anthropic".
std::string_view to_string(LlmApiStyle v);

std::optional<IndexStatus> parse_index_status(std::string_view text);
std::optional<KnowledgeStage> parse_knowledge_stage(std::string_view text);
std::optional<Lifecycle> parse_lifecycle(std::string_view text);
std::optional<SourceType> parse_source_type(std::string_view text);
std::optional<Collection> parse_collection(std::string_view text);
// Blank text is Hybrid.
std::optional<RetrievalMode> parse_retrieval_mode(std::string_view text);
std::optional<LlmApiStyle> parse_llm_api_style(std::string_view text);

// The planner's reading of a question and the grade of the evidence behind an answer.
enum class QueryIntent { Fact, Opinion, Evolution, Comparison, Summary };
enum class EvidenceStatus { Found, WeakEvidence, NoEvidence };

// 事实, 观点, 演变, 对比, 总结
std::string_view intent_label(QueryIntent intent);
// "found", "weak_evidence", "no_evidence"
std::string_view to_string(EvidenceStatus status);
std::optional<EvidenceStatus> parse_evidence_status(std::string_view text);
// The value's name as log texts show it: "Found", "WeakEvidence", "NoEvidence".
std::string_view debug_name(EvidenceStatus status);

}  // namespace quillmere::domain
