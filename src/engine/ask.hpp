// A question to the engine and what it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/enums.hpp"
#include "retrieval/evidence.hpp"
#include "retrieval/source_card.hpp"

namespace quillmere::engine {

struct AskRequest {
  std::string question;  // used unchanged: embedded, answered and stored as asked
  domain::Collection collection = domain::Collection::All;
  std::optional<std::size_t> final_k;
  std::optional<bool> prefer_opinion;
  std::optional<bool> time_decay;
  // The session that records the exchange; none stores nothing. A given one (even empty)
  // must exist.
  std::optional<std::string> session_id;
  std::optional<std::string> lang;
};

// Stand-in until the chat service lands; then the chat service's answer record.
struct AskResponse {
  std::string answer;
  retrieval::EvidenceStatus status = retrieval::EvidenceStatus::NoEvidence;
  std::vector<retrieval::SourceCard> sources;
  std::uint64_t embed_ms = 0;
};

}  // namespace quillmere::engine
