// The query planner: reads a question, without any model or index, into a RetrievalPlan
// (intent, stage mode, a named date range, # tags and exact terms). Pure: the current
// time is an argument, all dates are UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "calendar/calendar.hpp"
#include "domain/enums.hpp"
#include "retrieval/planner/plan.hpp"

namespace quillmere::retrieval::planner {

RetrievalPlan plan(std::string_view question, domain::Collection view, int64_t now_ms);

// True when a view phrase (的看法, 怎么看, …) of `text` follows a third-person marker or an
// ASCII letter or digit, i.e. the question asks about somebody else's view.
bool asks_about_others_view(std::string_view text);

// Days named by 最近/近 followed by a number (ASCII or Chinese numerals) and a unit
// (月 30, 周/星期 7, 年 365, 天/日 1), such as 最近两周 → 14; nothing otherwise.
std::optional<int64_t> parse_recent_span(std::string_view text);

// The whole calendar month `offset` months from `today`'s month.
std::optional<TimeRange> month_range(const calendar::Date& today, int32_t offset);

// The first day of the month `months` after `date`'s month; nothing outside the calendar.
std::optional<calendar::Date> shift_months(const calendar::Date& date, int32_t months);

}  // namespace quillmere::retrieval::planner
