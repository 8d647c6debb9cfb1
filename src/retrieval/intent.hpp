// The planner's reading of a question and the grade of the evidence behind an answer.
#pragma once

#include <optional>
#include <string_view>

namespace quillmere::retrieval {

enum class QueryIntent { Fact, Opinion, Evolution, Comparison, Summary };

// 事实, 观点, 演变, 对比, 总结
std::string_view intent_label(QueryIntent intent);

enum class EvidenceStatus { Found, WeakEvidence, NoEvidence };

// "found", "weak_evidence", "no_evidence"
std::string_view to_string(EvidenceStatus status);
std::optional<EvidenceStatus> parse_evidence_status(std::string_view text);
// The value's name as log texts show it: "Found", "WeakEvidence", "NoEvidence".
std::string_view debug_name(EvidenceStatus status);

}  // namespace quillmere::retrieval
