// The planner's separate readings of a trimmed question; assembled by planner::plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/planner/plan.hpp"

namespace quillmere::retrieval::planner {

struct StageAndIntent {
  StageMode stage_mode;
  QueryIntent intent;
};
StageAndIntent read_stage_and_intent(std::string_view q);

std::optional<TimeRange> read_time_range(std::string_view q, int64_t now_ms);

std::vector<std::string> read_exact_terms(std::string_view q);

std::vector<std::string> read_tags(std::string_view q);

}  // namespace quillmere::retrieval::planner
