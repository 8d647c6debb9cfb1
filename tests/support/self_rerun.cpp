/*
 * Starts the running binary again through posix_spawn with a filter for a single test, then waits
 * for that child and turns its wait status into the return value.
 */
#include "support/self_rerun.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

extern char** environ;

namespace quillmere::testing {

int rerun_test_with_env(const std::string& test_name, const std::vector<std::string>& variables) {
  std::vector<std::string> env_text = variables;
  auto replaced = [&](const std::string& entry) {
    return std::ranges::any_of(variables, [&](const std::string& variable) {
      // The compared prefix keeps the equals sign, so FOO=1 replaces FOO=0 but leaves FOOBAR=0 in
      // place.
      return entry.starts_with(variable.substr(0, variable.find('=') + 1));
    });
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) env_text.emplace_back(*entry);
  }
  std::vector<char*> envp;
  // Pointers are taken only after env_text has stopped growing, as a reallocation would invalidate
  // them.
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test_name;
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace quillmere::testing
