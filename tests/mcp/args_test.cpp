/*
 * Checks how tool arguments are read out of JSON: text is trimmed, numbers are clamped, lists are
 * split and dates become UTC milliseconds. Values of the wrong type generally count as absent and
 * fall back to a default, whereas a date string that cannot be read is an error the caller gets to
 * see.
 */
#include <gtest/gtest.h>

#include "mcp/args.hpp"

namespace quillmere::mcp {
namespace {

using Strings = std::vector<std::string>;

TEST(Args, ScalarReaders) {
  const Json args = Json::parse(R"({"q":"  rag \u3000","blank":"  ","n":42,"b":true,"s":"true"})");
  EXPECT_EQ(arg_str(args, "q"), "rag");
  EXPECT_FALSE(arg_str(args, "blank"));
  EXPECT_FALSE(arg_str(args, "n"));
  EXPECT_EQ(arg_bool(args, "b"), true);
  EXPECT_FALSE(arg_bool(args, "s"));
  EXPECT_FALSE(arg_bool(args, "n"));
  for (const Json& not_object : {Json(nullptr), Json("x"), Json::array({1})}) {
    EXPECT_EQ(arg_view(not_object), "all");
    EXPECT_EQ(arg_u64_clamped(not_object, "limit", 6, 20), 6u);
    EXPECT_TRUE(arg_list(not_object, "scope").empty());
    // The arrow reaches through the result to the optional inside: no range was given, which is
    // not an error.
    EXPECT_FALSE(arg_date_range(not_object)->has_value());
  }
}

TEST(Args, ClampedLimit) {
  struct Case {
    const char* value;
    uint64_t expected;
  };
  // Integers are clamped to 1 through 20, so 0 gives 1 and the largest uint64 gives 20. Negative,
  // fractional and non-numeric values give the default 6 instead.
  for (const Case& c : {Case{"0", 1}, Case{"7", 7}, Case{"500", 20}, Case{"-3", 6}, Case{"7.5", 6},
                        Case{"\"7\"", 6}, Case{"null", 6}, Case{"18446744073709551615", 20}}) {
    const Json args = Json::parse(std::string(R"({"limit":)") + c.value + "}");
    EXPECT_EQ(arg_u64_clamped(args, "limit", 6, 20), c.expected) << c.value;
  }
}

TEST(Args, Lists) {
  struct Case {
    const char* value;
    Strings expected;
  };
  // A string is split at ASCII and full-width commas, but array elements stay whole, so "x, y"
  // remains one entry. Blank and non-string elements are dropped.
  const std::vector<Case> cases = {
      {R"("notes/a, notes/b")", {"notes/a", "notes/b"}},
      {"\"资料，论文\"", {"资料", "论文"}},
      {R"(",, a ,,")", {"a"}},
      {R"(["x, y", 5, " "])", {"x, y"}},
      {R"("a;b")", {"a;b"}},
      {R"("   ")", {}},
      {"7", {}},
  };
  for (const Case& c : cases) {
    const Json args = Json::parse(std::string(R"({"scope":)") + c.value + "}");
    EXPECT_EQ(arg_list(args, "scope"), c.expected) << c.value;
  }
  const Json tags = Json::parse(R"({"tags":[" a ", 1, ""], "empty":[], "text":"a,b"})");
  EXPECT_EQ(string_array(&tags["tags"]), Strings{"a"});
  // An empty array yields an empty list, while a value that is no array yields nothing, so the two
  // stay distinguishable.
  EXPECT_EQ(string_array(&tags["empty"]), Strings{});
  EXPECT_FALSE(string_array(&tags["text"]));
  EXPECT_FALSE(string_array(nullptr));
}

TEST(Args, SignedIntegers) {
  const Json v = Json::parse(R"([-1, 9223372036854775807, 9223372036854775808, 1.0, "5"])");
  EXPECT_EQ(json_i64(&v[0]), -1);
  EXPECT_EQ(json_i64(&v[1]), INT64_MAX);
  // One above INT64_MAX is refused rather than wrapped to a negative number.
  EXPECT_FALSE(json_i64(&v[2]));
  EXPECT_FALSE(json_i64(&v[3]));
  EXPECT_FALSE(json_i64(&v[4]));
}

TEST(Args, DateBounds) {
  struct Case {
    const char* text;
    bool end;
    std::optional<int64_t> expected;
  };
  // A bare date means midnight UTC, or 86,399 seconds later as an end bound: 1769817600000 becomes
  // 1769903999000. A value with a time ignores the end flag. Without an offset, the form with a
  // space is read as UTC but the form with "T" is refused.
  const std::vector<Case> cases = {
      {"2026-01-31", false, 1769817600000},
      {"2026-01-31", true, 1769903999000},
      {" 2026/01/31 ", false, 1769817600000},
      {"2026-01-31T10:00:00+08:00", true, 1769824800000},
      {"2026-01-31T02:00:00.123456Z", false, 1769824800123},
      {"2026-01-31 10:00:00", true, 1769853600000},
      {"2026-02-30", false, std::nullopt},
      {"yesterday", false, std::nullopt},
      {"2026-01-31T10:00:00", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_date_bound(c.text, c.end), c.expected) << c.text;
}

TEST(Args, DateRange) {
  auto range = arg_date_range(Json::parse(R"({"until":"2026-01-31"})"));
  ASSERT_TRUE(range && *range);
  EXPECT_EQ((*range)->since_ms, kNoLowerTimeBound);
  EXPECT_EQ((*range)->until_ms, 1769903999000);

  // A reversed range is passed on as given, neither swapped nor rejected.
  range = arg_date_range(Json::parse(R"({"since":"2027-01-01","until":"2026-01-01"})"));
  ASSERT_TRUE(range && *range);
  EXPECT_GT((*range)->since_ms, (*range)->until_ms);

  range = arg_date_range(Json::parse(R"({"since":"2026-01-31"})"));
  ASSERT_TRUE(range && *range);
  EXPECT_GT((*range)->until_ms, 1769817600000);

  // A number is treated as absent, but the blank string below is an error; its trimmed text is
  // empty, hence the two spaces in the message.
  EXPECT_FALSE(arg_date_range(Json::parse(R"({"since":20260131})"))->has_value());
  EXPECT_EQ(arg_date_range(Json::parse(R"({"since":" "})")).error().to_string(),
            "since is not a recognizable date:  (example 2026-01-31)");
  // With both bounds unreadable, only since is reported.
  EXPECT_EQ(arg_date_range(Json::parse(R"({"since":"x","until":"y"})")).error().to_string(),
            "since is not a recognizable date: x (example 2026-01-31)");
  EXPECT_EQ(arg_date_range(Json::parse(R"({"until":" soon "})")).error().to_string(),
            "until is not a recognizable date: soon (example 2026-12-31)");
}

}  // namespace
}  // namespace quillmere::mcp
