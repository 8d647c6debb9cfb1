// The approximate index trains on as many rows as its clustering needs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "storage/vectors/ann_index.hpp"
#include "storage/vectors/matrix.hpp"

namespace quillmere::storage::vectors::detail {
namespace {

// 500 lists need 19,500 training rows (39 a list), more than the fixed 16,384 of old; too few
// rows make FAISS warn and place the lists badly.
TEST(AnnTraining, TrainsOnEnoughRowsForItsLists) {
  constexpr size_t kDim = 8, kRows = 30000;
  std::mt19937 rng(3);
  std::normal_distribution<float> value;
  VectorMatrix matrix(kDim);
  matrix.reserve(kRows);
  std::vector<float> row(kDim);
  for (size_t i = 0; i < kRows; ++i) {
    for (float& x : row) x = value(rng);
    matrix.append(static_cast<int64_t>(i + 1), "c" + std::to_string(i), row);
  }
  AnnBuildOptions options;
  options.threads = 2;
  options.lists = 500;
  ::testing::internal::CaptureStderr();
  auto built = AnnIndex::build(matrix, options);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built.has_value()) << built.error().message();
  EXPECT_EQ(built->size(), kRows);
  EXPECT_THAT(warnings, ::testing::Not(::testing::HasSubstr("please provide at least")));
}

}  // namespace
}  // namespace quillmere::storage::vectors::detail
