/*
 * Maps the intent and evidence enums to fixed texts, and evidence texts back to values. The
 * returned views point at string literals, so they stay valid for the whole run.
 */
#include "retrieval/intent.hpp"

namespace quillmere::retrieval {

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
  // Reached only by a value outside the listed enumerators, which gives an empty view.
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

std::optional<EvidenceStatus> parse_evidence_status(std::string_view text) {
  // Comparing against to_string keeps both directions in step. The match is exact: "found" parses,
  // "Found" does not.
  for (auto s : {EvidenceStatus::Found, EvidenceStatus::WeakEvidence, EvidenceStatus::NoEvidence})
    if (text == to_string(s)) return s;
  return std::nullopt;
}

}  // namespace quillmere::retrieval
