// What the benchmarks that ingest a generated vault share: scratch folders, environment
// knobs, and a vault of generated notes with its data folder in a scratch folder.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "../tests/ingestion/vault_builder.hpp"
#include "config/config.hpp"
#include "error.hpp"

namespace quillmere::bench {

// The value, or the error on standard error and exit.
template <class T>
T must(Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The environment variable's number, or `fallback` when it is unset or empty.
size_t env_size(const char* name, size_t fallback);
// The one-minute load average; -1 when unknown.
double load_average();
double seconds(std::chrono::steady_clock::duration d);

// A folder under TMPDIR named after `prefix`, removed with everything in it at the end.
struct ScratchDir {
  explicit ScratchDir(std::string_view prefix);
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  std::filesystem::path operator/(std::string_view name) const { return path / name; }
  std::filesystem::path path;
};

void write_file(const std::filesystem::path& path, std::string_view text);

// `count` generated notes of at most `paragraphs` paragraphs written into a vault in a
// scratch folder, and a configuration with the data folder beside it and the test models.
struct GeneratedVault {
  GeneratedVault(std::string_view prefix, size_t count, size_t paragraphs);
  ScratchDir dir;
  config::Config config;
  std::vector<testing::GeneratedNote> notes;
};

}  // namespace quillmere::bench
