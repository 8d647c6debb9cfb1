// A cheap look at whether a database file is whole, before anything relies on it: the size
// its header promises against the file's size, and SQLite's quick check within a time
// bound.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::storage::sqlite {

inline constexpr std::chrono::milliseconds kQuickCheckBudget{1500};

// What is wrong with the file at `path` ("{path} is not a SQLite database", "{path} is
// damaged: ..."), or nothing when it looks whole, is missing (it will be created), or the
// check could not finish within `budget` (a large file is then taken as it is). A file found
// whole is taken as whole again, at once, while it stays unchanged (same file, size and
// modification time, and the same for its write-ahead log, neither written in the seconds
// before the check); a caller checking a file that another is checking waits for that
// verdict.
std::optional<std::string> damaged_database_file(
    const std::filesystem::path& path, std::chrono::milliseconds budget = kQuickCheckBudget);

}  // namespace quillmere::storage::sqlite
