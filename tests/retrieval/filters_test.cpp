/*
 * Checks the candidate filters on hand-built hits and plans, without a store. Most tests pass one
 * hit through apply_filters and compare the name of the counter it was dropped under; the others
 * call the tag, scope and date helpers directly. The current time is an argument, so expiry can be
 * tested to the millisecond and no result depends on the clock. The last test runs one date parser
 * under two sets of rules and shows where their answers part.
 */
#include <gtest/gtest.h>

#include "calendar/calendar.hpp"
#include "fixtures.hpp"
#include "retrieval/filters.hpp"

namespace quillmere::retrieval {
namespace {

using domain::Collection;
using domain::KnowledgeStage;
using domain::Lifecycle;
using testing::make_hit;
using testing::utc_ms;

const int64_t kNow = utc_ms(2025, 3, 15, 12);

// The baseline hit: an active opinion with no tags and no expiry, which a plan for all collections
// keeps. A test changes just the field it is about, so a drop can be traced to that field.
SearchHit doc(KnowledgeStage stage = KnowledgeStage::Opinion,
              Lifecycle lifecycle = Lifecycle::Active) {
  SearchHit hit = make_hit("c");
  hit.knowledge_stage = stage;
  hit.doc_lifecycle = lifecycle;
  hit.source_path = "notes/a.md";
  hit.doc_mtime_ms = utc_ms(2024, 6, 1);
  return hit;
}

// The counter a single hit is dropped under, or "kept".
std::string verdict(const SearchHit& hit, const RetrievalPlan& plan, int64_t now_ms = kNow) {
  FilterReport r = apply_filters({hit}, plan, now_ms);
  if (!r.hits.empty()) return "kept";
  const std::pair<uint64_t, const char*> counters[] = {
      {r.dropped_archive, "archive"}, {r.dropped_collection, "collection"},
      {r.dropped_expired, "expired"}, {r.dropped_time_range, "time_range"},
      {r.dropped_tags, "tags"},       {r.dropped_scope, "scope"}};
  // Labels are joined rather than returned at the first match. A hit counted under two tests would
  // give a name such as "archivetags", which equals no expected verdict, so each comparison also
  // checks that the hit was counted once.
  std::string name;
  for (auto [count, label] : counters)
    if (count == 1) name += label;
  return name;
}

// The default stage mode excludes nothing by itself: under it a raw hit is still kept in the
// timeline collection.
RetrievalPlan view(Collection collection, StageMode stage = StageMode::PreferOpinion) {
  RetrievalPlan plan;
  plan.view = collection;
  plan.stage_mode = stage;
  return plan;
}

// An archived hit passes only in the archive view and a deleted one in none of the views tried. A
// digest belongs to the opinion collection but fails OpinionOnly, which is the stricter of the
// two. Drops by stage mode are counted under "collection" as well.
TEST(Filters, LifecycleCollectionAndStage) {
  struct Case {
    RetrievalPlan plan;
    SearchHit hit;
    std::string verdict;
  };
  const Case cases[] = {
      {view(Collection::ArchiveLib), doc(KnowledgeStage::Raw, Lifecycle::Archived), "kept"},
      {view(Collection::ArchiveLib), doc(), "archive"},
      {view(Collection::All), doc(KnowledgeStage::Raw, Lifecycle::Archived), "archive"},
      {view(Collection::All), doc(KnowledgeStage::Raw, Lifecycle::Deleted), "archive"},
      {view(Collection::ArchiveLib), doc(KnowledgeStage::Raw, Lifecycle::Deleted), "archive"},
      {view(Collection::MyOpinionLib), doc(KnowledgeStage::Raw), "collection"},
      {view(Collection::MyOpinionLib), doc(KnowledgeStage::Digest), "kept"},
      {view(Collection::MaterialLib), doc(KnowledgeStage::Raw), "kept"},
      {view(Collection::MaterialLib), doc(KnowledgeStage::Opinion), "collection"},
      {view(Collection::TimelineLib), doc(KnowledgeStage::Raw), "kept"},
      {view(Collection::All, StageMode::OpinionOnly), doc(KnowledgeStage::Digest), "collection"},
      {view(Collection::All, StageMode::OpinionOnly), doc(KnowledgeStage::Opinion), "kept"},
      {view(Collection::MaterialLib, StageMode::OpinionOnly), doc(KnowledgeStage::Raw),
       "collection"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.hit, c.plan), c.verdict);
}

// An expiry date without a time holds until 23:59:59.000 of that day in UTC; one millisecond later
// the hit is expired.
TEST(Filters, ExpiryAndTimeRangeIncludeTheirEnds) {
  SearchHit expiring = doc();
  expiring.expire_at = "2024-05-01";
  const RetrievalPlan all = view(Collection::All);
  EXPECT_EQ(verdict(expiring, all, utc_ms(2024, 5, 1, 23, 59, 59)), "kept");
  EXPECT_EQ(verdict(expiring, all, utc_ms(2024, 5, 1, 23, 59, 59, 1)), "expired");
  // An expiry text that cannot be read as a date counts as no expiry, so a typing error in a note
  // does not hide it.
  expiring.expire_at = "someday";
  EXPECT_EQ(verdict(expiring, all), "kept");

  RetrievalPlan ranged = all;
  SearchHit hit = doc();
  // Start and end both equal the modification time, so the hit is kept only if both ends are
  // inclusive. The two ranges after it miss by one millisecond, first above and then below.
  ranged.time_range = TimeRange{hit.doc_mtime_ms, hit.doc_mtime_ms};
  EXPECT_EQ(verdict(hit, ranged), "kept");
  ranged.time_range = TimeRange{hit.doc_mtime_ms + 1, hit.doc_mtime_ms + 9};
  EXPECT_EQ(verdict(hit, ranged), "time_range");
  ranged.time_range = TimeRange{hit.doc_mtime_ms - 9, hit.doc_mtime_ms - 1};
  EXPECT_EQ(verdict(hit, ranged), "time_range");
}

TEST(Filters, TagsScopeAndFirstFailingTestCounts) {
  RetrievalPlan plan = view(Collection::All);
  plan.tags = {"project"};
  SearchHit hit = doc();
  // The match ignores case and the leading "#", and a tag covers everything below its slash.
  // "projects" merely begins with the same letters and is a different tag.
  hit.tags = {"#Project/Alpha"};
  EXPECT_EQ(verdict(hit, plan), "kept");
  hit.tags = {"projects"};
  EXPECT_EQ(verdict(hit, plan), "tags");
  // All tags of the plan are required: "a" is found, "b" is not, and the hit is dropped.
  plan.tags = {"a", "b"};
  hit.tags = {"a"};
  EXPECT_EQ(verdict(hit, plan), "tags");
  // "#" normalises to an empty tag, which matches any tag a hit has. This hit has none to match,
  // so it still fails.
  plan.tags = {"#"};
  hit.tags = {};
  EXPECT_EQ(verdict(hit, plan), "tags");

  plan.tags = {};
  // Any one scope is enough, so the failing "other" does no harm. "notes" must end at a path
  // separator, which is why notes2/a.md is outside.
  plan.scope = {"other", "notes"};
  hit.source_path = "notes2/a.md";
  EXPECT_EQ(verdict(hit, plan), "scope");
  hit.source_path = "notes/a.md";
  EXPECT_EQ(verdict(hit, plan), "kept");

  plan.tags = {"x"};
  hit.doc_lifecycle = Lifecycle::Archived;
  EXPECT_EQ(verdict(hit, plan), "archive");  // counted once, under the first test
}

// c1 is raw and falls to the collection test, c3 is archived and falls to the lifecycle test. That
// makes two drops for two missing hits, and c0 and c2 keep their order.
TEST(Filters, SurvivorsKeepTheirOrderAndEveryHitIsCountedOnce) {
  RetrievalPlan plan = view(Collection::MyOpinionLib);
  std::vector<SearchHit> hits{doc(), doc(KnowledgeStage::Raw), doc(),
                              doc(KnowledgeStage::Digest, Lifecycle::Archived)};
  // doc() gives every hit the same id, so they are numbered here to make the order visible.
  for (size_t i = 0; i < hits.size(); ++i) hits[i].chunk_id = "c" + std::to_string(i);
  FilterReport report = apply_filters(hits, plan, kNow);
  ASSERT_EQ(report.hits.size(), 2u);
  EXPECT_EQ(report.hits[0].chunk_id, "c0");
  EXPECT_EQ(report.hits[1].chunk_id, "c2");
  EXPECT_EQ(report.dropped_total(), 2u);
}

// The wanted tag comes first and the note's tag second, and the match runs one way: a parent finds
// its children, but project/alpha does not find a plain project. Case folding reaches beyond
// ASCII, as Ärger shows.
TEST(Filters, TagMatchingIsHierarchical) {
  EXPECT_TRUE(tag_matches("Project", "#project/alpha"));
  EXPECT_TRUE(tag_matches(" ##Ärger ", "ärger"));
  EXPECT_FALSE(tag_matches("project/alpha", "project"));
  EXPECT_FALSE(tag_matches("project", "projects"));
  EXPECT_TRUE(tag_matches("  # ", "anything"));
  // Only the leading run of "#" is removed. Here that run ends at the space, so the second "#"
  // stays as part of the tag.
  EXPECT_EQ(normalize_tag(" # #X "), "#x");
}

// All these spellings reduce to "notes", which covers the path itself and everything below it.
// Unlike tags, paths are case-sensitive. A blank prefix sets no limit and accepts every path.
TEST(Filters, ScopePrefixes) {
  for (const char* prefix : {"notes", "./notes/", "notes\\", "notes//", "././notes"}) {
    EXPECT_TRUE(path_in_scope("notes/a.md", prefix)) << prefix;
    EXPECT_TRUE(path_in_scope("notes", prefix)) << prefix;
    EXPECT_FALSE(path_in_scope("notes2/a.md", prefix)) << prefix;
    EXPECT_FALSE(path_in_scope("Notes/a.md", prefix)) << prefix;
  }
  EXPECT_TRUE(path_in_scope("notes\\sub\\a.md", "notes/sub"));
  EXPECT_TRUE(path_in_scope("x/y.md", "   "));
  EXPECT_TRUE(path_in_scope("x/y.md", ""));
}

// A bare date means the last second of its day. Offsets are converted to UTC, so 08:00 at -01:30
// becomes 09:30, and .2509 is cut to 250 ms, not rounded. The form with a space carries no offset
// and is read as UTC, whereas the form with "T" is rejected without one.
TEST(Filters, ExpiryForms) {
  struct Case {
    std::string text;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {" 2024-05-01 ", utc_ms(2024, 5, 1, 23, 59, 59)},
      {"2024/05/01", utc_ms(2024, 5, 1, 23, 59, 59)},
      {"2024-05-01T08:00:00+08:00", utc_ms(2024, 5, 1)},
      {"2024-05-01T08:00:00Z", utc_ms(2024, 5, 1, 8)},
      {"2024-05-01T08:00:00.2509-01:30", utc_ms(2024, 5, 1, 9, 30, 0, 250)},
      {"2024-05-01 08:00:00", utc_ms(2024, 5, 1, 8)},
      {"2024-02-30", std::nullopt},
      {"2024-05-01T08:00:00", std::nullopt},  // RFC 3339 needs an offset
      {"2024-05-01 08:00", std::nullopt},
      {"2024-05-01x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date_ms(c.text), c.ms) << c.text;
}

// The one date reader serves two callers with different rules: the agent server's date
// arguments (the defaults) and front matter's expiry texts.
TEST(DateText, ArgumentAndExpiryRulesDifferOnlyWhereTheyDeclare) {
  const calendar::DateTextRules arguments{};
  // The expiry rules take years of one to six digits, single-digit clock fields and a fraction
  // without digits. A 60th second is not lowered to 59 but counted on, so 23:59:60 on 31 January
  // becomes midnight of 1 February.
  const calendar::DateTextRules expiry{.min_year_digits = 1,
                                       .max_year_digits = 6,
                                       .min_clock_digits = 1,
                                       .leap_second_as_59 = false,
                                       .fraction_needs_digit = false};
  struct Case {
    const char* text;
    std::optional<int64_t> as_argument;
    std::optional<int64_t> as_expiry;
  };
  const Case cases[] = {
      {"2024-2-9", utc_ms(2024, 2, 9), utc_ms(2024, 2, 9)},
      {"2024-02-29", utc_ms(2024, 2, 29), utc_ms(2024, 2, 29)},
      {"2023-02-29", std::nullopt, std::nullopt},
      {"12024-01-01", std::nullopt, utc_ms(12024, 1, 1)},
      {"2024-01-31T2:05:09Z", std::nullopt, utc_ms(2024, 1, 31, 2, 5, 9)},
      {"2024-01-31T23:59:60Z", utc_ms(2024, 1, 31, 23, 59, 59), utc_ms(2024, 2, 1)},
      {"2024-01-31T10:00:00.Z", std::nullopt, utc_ms(2024, 1, 31, 10)},
      {"2024-01-31T10:00:00.98765+1:00", std::nullopt, utc_ms(2024, 1, 31, 9, 0, 0, 987)},
      {"2024-01-31t10:00:00.98765+01:00", utc_ms(2024, 1, 31, 9, 0, 0, 987),
       utc_ms(2024, 1, 31, 9, 0, 0, 987)},
      {"2024-01-31 24:00:00", std::nullopt, std::nullopt},
      {"2024-01-31 10:00:00Z", std::nullopt, std::nullopt},
  };
  // Each text is read under both rule sets. Some are refused by both, such as hour 24 or a "Z"
  // after the form with a space, so the looser expiry rules still have limits.
  for (const auto& c : cases) {
    EXPECT_EQ(calendar::parse_date_text(c.text, arguments, 0), c.as_argument) << c.text;
    EXPECT_EQ(calendar::parse_date_text(c.text, expiry, 0), c.as_expiry) << c.text;
  }
  // The last argument is added only to a text without a time of day: the bare date moves by 5 ms,
  // while the text with a clock ignores it.
  EXPECT_EQ(calendar::parse_date_text("2024/01/31", arguments, 5), utc_ms(2024, 1, 31) + 5);
  EXPECT_EQ(calendar::parse_date_text("2024-01-31T10:00:00Z", arguments, 5),
            utc_ms(2024, 1, 31, 10));
}

}  // namespace
}  // namespace quillmere::retrieval
