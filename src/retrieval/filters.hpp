// The candidate filters: lifecycle against the view, collection and stage, expiry, the
// date range, tags and path scope. Each dropped hit is counted under the first test it fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/hit.hpp"
#include "retrieval/planner/plan.hpp"

namespace quillmere::retrieval {

struct FilterReport {
  std::vector<SearchHit> hits;  // the survivors, in input order
  uint64_t dropped_archive = 0;
  uint64_t dropped_collection = 0;
  uint64_t dropped_expired = 0;
  uint64_t dropped_time_range = 0;
  uint64_t dropped_tags = 0;
  uint64_t dropped_scope = 0;

  uint64_t dropped_total() const {
    return dropped_archive + dropped_collection + dropped_expired + dropped_time_range +
           dropped_tags + dropped_scope;
  }
};

FilterReport apply_filters(std::vector<SearchHit> hits, const RetrievalPlan& plan, int64_t now_ms);

// Trimmed, leading "#" removed, trimmed again, lower-cased.
std::string normalize_tag(std::string_view tag);
// Equal normalised tags, or the document tag lies below the filter tag ("project" covers
// "project/alpha"); an empty filter tag matches everything.
bool tag_matches(std::string_view filter_tag, std::string_view document_tag);

// Trimmed, leading "./" removed, backslashes as "/".
std::string normalize_scope_path(std::string_view path);
// The path equals the prefix (trailing "/" ignored) or lies below it; case-sensitive.
bool path_in_scope(std::string_view path, std::string_view prefix);

// An expiry text as epoch milliseconds: a date (%Y-%m-%d or %Y/%m/%d, meaning 23:59:59 UTC of
// that day), an RFC 3339 date-time with offset, or "%Y-%m-%d %H:%M:%S" read as UTC.
std::optional<int64_t> parse_date_ms(std::string_view text);

}  // namespace quillmere::retrieval
