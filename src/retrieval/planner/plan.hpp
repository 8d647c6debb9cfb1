// The planner's reading of one question, as the retrieval pass and the chat service use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enums.hpp"
#include "retrieval/planner/intent.hpp"

namespace quillmere::retrieval {

enum class StageMode {
  Unweighted,     // no stage preference (never produced by the planner)
  PreferOpinion,  // stage weighting follows the prefer-opinion setting
  OpinionOnly,    // the question asks for the user's own view: only opinion notes
};

// Both ends inclusive; `until_ms` is the last millisecond of the period.
struct TimeRange {
  int64_t since_ms = 0;
  int64_t until_ms = 0;
  bool operator==(const TimeRange&) const = default;
};

struct RetrievalPlan {
  std::optional<TimeRange> time_range;
  std::string query;                     // the question, trimmed
  std::vector<std::string> exact_terms;  // quoted phrases and ASCII words, sorted, unique
  std::vector<std::string> tags;         // # tags, lower-case, in order of appearance
  std::vector<std::string> scope;        // path prefixes (from the request)
  StageMode stage_mode = StageMode::PreferOpinion;
  domain::Collection view = domain::Collection::All;
  QueryIntent intent = QueryIntent::Fact;
  // Set by the retrieval pass when the preferences read from the question (only opinion
  // notes, its own date range) left no relevant hit and the filters ran without them.
  bool relaxed_stage = false;
  bool relaxed_time_range = false;

  // The plan line shown with every answer, such as
  // "视图=全部  模式=事实  stage=偏好观点  时间=2024-03-01~2024-03-31  \n精确词=API/向量";
  // relaxed preferences follow the range as "放宽=仅观点/时间".
  std::string explain() const;

  bool operator==(const RetrievalPlan&) const = default;
};

// 全部, 我的思想库, 素材参考库, 时序记忆库, 归档历史库
std::string_view collection_label(domain::Collection view);
// "stage=不加权", "stage=偏好观点", "stage=仅观点"
std::string_view stage_text(StageMode mode);

}  // namespace quillmere::retrieval
