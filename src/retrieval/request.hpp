// The caller's options of one retrieval. The question and its embedding are separate
// arguments of the retrieval pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/enums.hpp"
#include "retrieval/planner/plan.hpp"

namespace quillmere::retrieval {

struct RetrievalRequest {
  std::optional<size_t> limit;          // final k; FINAL_K when absent
  std::optional<TimeRange> time_range;  // replaces the planner's range when present
  std::vector<std::string> tags;        // every hit must carry them
  std::vector<std::string> scope;       // vault-relative path prefixes, one must match
  std::vector<std::string> require;     // exact terms the keyword recall must honour
  bool allow_retry = true;              // whether the keyword auto-retry may run
  std::optional<bool> prefer_opinion;   // overrides PREFER_OPINION
  std::optional<bool> time_decay;       // overrides TIME_DECAY_ENABLED
  domain::RetrievalMode mode = domain::RetrievalMode::Hybrid;
  domain::Collection view = domain::Collection::All;
  // Epoch milliseconds that "recent" ranges and time decay count from; the clock, read once
  // for the whole retrieval, when absent.
  std::optional<int64_t> now_ms;
};

}  // namespace quillmere::retrieval
