// The byte-budgeted store of the keyword search's remembered phrases.
#include "storage/text_index/recently_used.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::storage::text_index {
namespace {

std::vector<std::string> keys(const RecentlyUsed<int>& cache) {
  std::vector<std::string> out;
  cache.for_each([&](const std::string& key, int) { out.push_back(key); });
  return out;
}

// A question's common words stay when later questions bring rarer ones: what was used
// last is kept, what was used least recently leaves first, one at a time.
TEST(RecentlyUsed, OverTheBudgetTheLeastRecentlyUsedLeaveFirst) {
  RecentlyUsed<int> cache(100);
  cache.put("的", 1, 40);
  cache.put("是", 2, 40);
  ASSERT_NE(cache.find("的"), nullptr);  // used again: now the most recent
  cache.put("笔记", 3, 40);              // 120 > 100: "是" leaves, not everything
  EXPECT_THAT(keys(cache), ::testing::ElementsAre("笔记", "的"));
  EXPECT_EQ(cache.bytes(), 80u);
  EXPECT_EQ(*cache.find("的"), 1);
  EXPECT_EQ(cache.find("是"), nullptr);
}

TEST(RecentlyUsed, ReplacingAnEntryCountsItsNewSizeOnly) {
  RecentlyUsed<int> cache(100);
  cache.put("a", 1, 30);
  cache.put("a", 2, 50);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), 50u);
  EXPECT_EQ(*cache.find("a"), 2);
}

TEST(RecentlyUsed, AnEntryOverTheWholeBudgetStaysAlone) {
  RecentlyUsed<int> cache(100);
  cache.put("a", 1, 30);
  cache.put("huge", 2, 500);
  EXPECT_THAT(keys(cache), ::testing::ElementsAre("huge"));
  cache.set_budget(1000);
  cache.put("b", 3, 10);
  EXPECT_THAT(keys(cache), ::testing::ElementsAre("b", "huge"));
  cache.set_budget(400);  // a smaller budget drops the least recently used at once
  EXPECT_THAT(keys(cache), ::testing::ElementsAre("b"));
}

}  // namespace
}  // namespace quillmere::storage::text_index
