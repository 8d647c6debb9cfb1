// Runs one test of the current test binary as a new process with some environment
// variables replaced, for behaviour fixed when a process starts.
#pragma once

#include <string>
#include <vector>

namespace quillmere::testing {

// `variables` are NAME=VALUE entries that replace any of the same name; returns the child's
// exit status (0: its test passed), or -1 when it could not be started or did not exit.
int rerun_test_with_env(const std::string& test_name, const std::vector<std::string>& variables);

}  // namespace quillmere::testing
