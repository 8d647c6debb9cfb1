// The bounded reader of outside JSON: one value, a depth limit, faults that say where.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/json_read.hpp"

namespace quillmere::text {
namespace {

std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonRead, FaultsSayWhatAndWhere) {
  struct Case {
    std::string text;
    std::string fault;
  };
  for (const auto& [text, fault] : std::vector<Case>{
           {"hello", "expected value at line 1 column 1"},
           {"{} {}", "trailing characters at line 1 column 4"},
           {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
           {"{\"a\":1,\n\"b\" 2}", "expected `:` at line 2 column 5"},
           {nested(kMaxJsonDepth), "recursion limit exceeded at line 1 column 128"},
           {"[}" + nested(200), "expected value at line 1 column 2"},
       }) {
    auto parsed = parse_json_value(text);
    ASSERT_FALSE(parsed) << text.substr(0, 20);
    EXPECT_EQ(parsed.error(), fault) << text.substr(0, 20);
  }
  EXPECT_TRUE(parse_json_value(nested(kMaxJsonDepth - 1)));
}

TEST(JsonRead, ValuesAreTheLibrarysOwn) {
  // Only the agent server's wire keeps a wide id as its digits; here it is a number.
  auto parsed = parse_json_value(R"( {"id": 123456789012345678901234, "n": 7, "s": "x"} )");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE((*parsed)["id"].is_number_float());
  EXPECT_EQ(non_negative_integer((*parsed)["n"]), 7u);
  EXPECT_EQ(non_negative_integer(nlohmann::json(-1)), std::nullopt);
  EXPECT_EQ((*parsed)["s"], "x");
}

}  // namespace
}  // namespace quillmere::text
