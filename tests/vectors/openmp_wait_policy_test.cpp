// Every executable runs with OpenMP's passive wait policy unless the user chose one: the
// test binary itself is such an executable.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Carries the expected policy from the spawning test to its child; when unset, the check expects
// passive.
constexpr const char* kExpectedPolicy = "QUILLMERE_TEST_EXPECTED_WAIT_POLICY";

TEST(OpenMpWaitPolicy, ProcessRunsWithTheExpectedPolicy) {
  const char* expected = std::getenv(kExpectedPolicy);
  const char* policy = std::getenv("OMP_WAIT_POLICY");
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(std::string(policy), expected != nullptr ? expected : "passive");
}

// Runs the test above in a child, because the user's choice has to be in the environment before
// the process starts.
TEST(OpenMpWaitPolicy, PolicyTheUserSetIsKept) {
  std::vector<std::string> env_text = {"OMP_WAIT_POLICY=active",
                                       std::string(kExpectedPolicy) + "=active"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // Inherited values are left out, since with two entries of one name the child's getenv could
    // find the wrong one.
    if (!text.starts_with("OMP_WAIT_POLICY=") && !text.starts_with(kExpectedPolicy))
      env_text.push_back(text);
  }
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  // The filter must match the name of the test above. It also leaves this test out of the child,
  // which would otherwise spawn itself again.
  std::string filter = "--gtest_filter=OpenMpWaitPolicy.ProcessRunsWithTheExpectedPolicy";
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
