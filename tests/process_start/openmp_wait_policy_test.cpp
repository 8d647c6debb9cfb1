// Every executable runs with OpenMP's passive wait policy unless the user chose one: the
// test binary itself is such an executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/self_rerun.hpp"

namespace {

constexpr const char* kExpectedPolicy = "QUILLMERE_TEST_EXPECTED_WAIT_POLICY";

TEST(OpenMpWaitPolicy, ProcessRunsWithTheExpectedPolicy) {
  const char* expected = std::getenv(kExpectedPolicy);
  const char* policy = std::getenv("OMP_WAIT_POLICY");
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(std::string(policy), expected != nullptr ? expected : "passive");
}

TEST(OpenMpWaitPolicy, PolicyTheUserSetIsKept) {
  EXPECT_EQ(quillmere::testing::rerun_test_with_env(
                "OpenMpWaitPolicy.ProcessRunsWithTheExpectedPolicy",
                {"OMP_WAIT_POLICY=active", std::string(kExpectedPolicy) + "=active"}),
            0);
}

}  // namespace
