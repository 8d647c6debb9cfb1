/*
 * Reduces a list of hits to those a plan admits, given the caller's current time. apply_filters
 * takes each hit through one chain of tests, and the first failing test picks the counter to
 * raise. Tags and path scopes share one comparison: both sides are normalised, then the hit's
 * value must equal the wanted one or continue it after a "/". Nothing is kept between calls, and
 * the clock is never read here.
 */
#include "retrieval/filters.hpp"

#include <algorithm>

#include "calendar/calendar.hpp"
#include "retrieval/text_rules.hpp"
#include "text/unicode.hpp"

namespace quillmere::retrieval {
namespace {

using domain::Collection;
using domain::KnowledgeStage;

// 86,399 seconds in milliseconds, the offset from midnight to 23:59:59, so a note that expires on
// a bare date stays valid during that day.
constexpr int64_t kEndOfDayMs = 86'399'000;

// Expiry texts as front matter holds them: years of one to six digits, clock fields of one
// or two, a leap second kept, and a "." without digits allowed.
constexpr calendar::DateTextRules kExpiryDates{.min_year_digits = 1,
                                               .max_year_digits = 6,
                                               .min_clock_digits = 1,
                                               .leap_second_as_59 = false,
                                               .fraction_needs_digit = false};

// The view's stage rule comes first and OpinionOnly narrows it further; together with MaterialLib,
// which admits only Raw, OpinionOnly leaves nothing.
bool passes_collection(const SearchHit& hit, const RetrievalPlan& plan) {
  if (plan.view == Collection::MyOpinionLib && hit.knowledge_stage == KnowledgeStage::Raw)
    return false;
  if (plan.view == Collection::MaterialLib && hit.knowledge_stage != KnowledgeStage::Raw)
    return false;
  return plan.stage_mode != StageMode::OpinionOnly ||
         hit.knowledge_stage == KnowledgeStage::Opinion;
}

// A missing or unreadable expiry keeps the hit, and so does one equal to now_ms, since the
// comparison is strict.
bool expired(const SearchHit& hit, int64_t now_ms) {
  if (!hit.expire_at) return false;
  auto expires = parse_date_ms(*hit.expire_at);
  return expires && *expires < now_ms;
}

// Each wanted tag needs a matching document tag, but one document tag may satisfy several; a plan
// without tags passes every hit.
bool passes_tags(const SearchHit& hit, const RetrievalPlan& plan) {
  return std::all_of(plan.tags.begin(), plan.tags.end(), [&](const std::string& wanted) {
    return std::any_of(hit.tags.begin(), hit.tags.end(),
                       [&](const std::string& tag) { return tag_matches(wanted, tag); });
  });
}

bool passes_scope(const SearchHit& hit, const RetrievalPlan& plan) {
  return plan.scope.empty() ||
         std::any_of(plan.scope.begin(), plan.scope.end(), [&](const std::string& prefix) {
           return path_in_scope(hit.source_path, prefix);
         });
}

// `s` equals `base` or continues it with "/".
bool equal_or_below(std::string_view s, std::string_view base) {
  // The prefix test runs first, which keeps the index in range. The "/" check stops "projects"
  // from counting as below "project".
  return s.starts_with(base) && (s.size() == base.size() || s[base.size()] == '/');
}

}  // namespace

FilterReport apply_filters(std::vector<SearchHit> hits, const RetrievalPlan& plan, int64_t now_ms) {
  FilterReport report;
  const domain::Lifecycle wanted =
      plan.view == Collection::ArchiveLib ? domain::Lifecycle::Archived : domain::Lifecycle::Active;
  // The survivors keep their order, and the predicate runs once per hit, so the counters and the
  // survivors add up to the input size.
  std::erase_if(hits, [&](const SearchHit& hit) {
    uint64_t* reason = nullptr;
    // Reordering these tests changes which counter a hit lands in, though not which hits survive.
    if (hit.doc_lifecycle != wanted) {
      reason = &report.dropped_archive;
    } else if (!passes_collection(hit, plan)) {
      reason = &report.dropped_collection;
    } else if (expired(hit, now_ms)) {
      reason = &report.dropped_expired;
    } else if (plan.time_range && (hit.doc_mtime_ms < plan.time_range->since_ms ||
                                   hit.doc_mtime_ms > plan.time_range->until_ms)) {
      reason = &report.dropped_time_range;
    } else if (!passes_tags(hit, plan)) {
      reason = &report.dropped_tags;
    } else if (!passes_scope(hit, plan)) {
      reason = &report.dropped_scope;
    }
    if (reason) ++*reason;
    return reason != nullptr;
  });
  report.hits = std::move(hits);
  return report;
}

std::string normalize_tag(std::string_view tag) {
  std::string_view s = text::trim(tag);
  while (s.starts_with('#')) s.remove_prefix(1);
  // The second trim handles a space after the mark: " # Project" becomes "# Project", then "
  // Project", then "project".
  return lowercase(text::trim(s));
}

bool tag_matches(std::string_view filter_tag, std::string_view document_tag) {
  const std::string wanted = normalize_tag(filter_tag);
  // A filter of only "#" marks and blanks also ends up empty here.
  if (wanted.empty()) return true;
  return equal_or_below(normalize_tag(document_tag), wanted);
}

std::string normalize_scope_path(std::string_view path) {
  std::string_view s = text::trim(path);
  while (s.starts_with("./")) s.remove_prefix(2);
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool path_in_scope(std::string_view path, std::string_view prefix) {
  std::string wanted = normalize_scope_path(prefix);
  // Tested before the trailing slashes go. After that "notes/" is "notes", because equal_or_below
  // looks for the "/" itself.
  if (wanted.empty()) return true;
  while (!wanted.empty() && wanted.back() == '/') wanted.pop_back();
  return equal_or_below(normalize_scope_path(path), wanted);
}

std::optional<int64_t> parse_date_ms(std::string_view text) {
  std::string_view s = text::trim(text);
  if (s.empty()) return std::nullopt;
  return calendar::parse_date_text(s, kExpiryDates, kEndOfDayMs);
}

}  // namespace quillmere::retrieval
