/*
 * Turns a plan into the labelled text that explain() returns. View, intent and stage are present
 * in every result; range, relaxed preferences and exact terms are added only when set, and two
 * blanks join the pieces.
 */
#include "retrieval/planner/plan.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "calendar/calendar.hpp"

namespace quillmere::retrieval {

std::string_view collection_label(domain::Collection view) {
  switch (view) {
    case domain::Collection::All:
      return "全部";
    case domain::Collection::MyOpinionLib:
      return "我的思想库";
    case domain::Collection::MaterialLib:
      return "素材参考库";
    case domain::Collection::TimelineLib:
      return "时序记忆库";
    case domain::Collection::ArchiveLib:
      return "归档历史库";
  }
  return {};
}

std::string_view stage_text(StageMode mode) {
  switch (mode) {
    case StageMode::Unweighted:
      return "stage=不加权";
    case StageMode::PreferOpinion:
      return "stage=偏好观点";
    case StageMode::OpinionOnly:
      return "stage=仅观点";
  }
  // Reached only by a value outside the enumeration. Without a default case, compilers can warn
  // when a new enumerator has no text.
  return {};
}

std::string RetrievalPlan::explain() const {
  std::vector<std::string> pieces;
  pieces.push_back("视图=" + std::string(collection_label(view)));
  pieces.push_back("模式=" + std::string(intent_label(intent)));
  pieces.emplace_back(stage_text(stage_mode));
  if (time_range) {
    // `until_ms` is the last millisecond inside the period, so its date is the last day covered,
    // not the day after.
    pieces.push_back("时间=" + calendar::format_date(time_range->since_ms) + "~" +
                     calendar::format_date(time_range->until_ms));
  }
  if (relaxed_stage || relaxed_time_range) {
    std::vector<std::string_view> relaxed;
    if (relaxed_stage) relaxed.push_back("仅观点");
    if (relaxed_time_range) relaxed.push_back("时间");
    pieces.push_back(fmt::format("放宽={}", fmt::join(relaxed, "/")));
  }
  if (!exact_terms.empty()) {
    // The line break belongs to the piece, so the joining blanks end up before it.
    pieces.push_back(fmt::format("\n精确词={}", fmt::join(exact_terms, "/")));
  }
  return fmt::format("{}", fmt::join(pieces, "  "));
}

}  // namespace quillmere::retrieval
