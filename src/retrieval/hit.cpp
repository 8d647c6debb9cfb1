/*
 * Turns stored stage and lifecycle texts into enum values, with a fallback so that an unparsable
 * text never fails a row.
 */
#include "retrieval/hit.hpp"

namespace quillmere::retrieval {

domain::KnowledgeStage stage_or_raw(std::string_view stored) {
  return domain::parse_knowledge_stage(stored).value_or(domain::KnowledgeStage::Raw);
}

domain::Lifecycle lifecycle_or_active(std::string_view stored) {
  return domain::parse_lifecycle(stored).value_or(domain::Lifecycle::Active);
}

}  // namespace quillmere::retrieval
