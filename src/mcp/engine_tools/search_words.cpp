/*
 * Maps evidence statuses and retrieval modes to fixed words; in both switches the last enumerator
 * leaves for the final return, so a value outside the enumeration also reads as "none" or
 * "hybrid".
 */
#include "mcp/engine_tools/search_words.hpp"

namespace quillmere::mcp::engine_tools {

std::string_view evidence_label(retrieval::EvidenceStatus status) {
  switch (status) {
    case retrieval::EvidenceStatus::Found:
      return "strong";
    case retrieval::EvidenceStatus::WeakEvidence:
      return "weak (partly relevant; verify)";
    case retrieval::EvidenceStatus::NoEvidence:
      break;
  }
  return "none";
}

std::string_view mode_name(domain::RetrievalMode mode) {
  switch (mode) {
    case domain::RetrievalMode::Semantic:
      return "semantic";
    case domain::RetrievalMode::Keyword:
      return "keyword";
    case domain::RetrievalMode::Hybrid:
      break;
  }
  return "hybrid";
}

}  // namespace quillmere::mcp::engine_tools
