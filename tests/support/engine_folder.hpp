// A knowledge base in a temporary folder: a vault, a data folder and the generated embedding
// model, with an engine configuration over them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "engine/engine.hpp"
#include "storage/sqlite/pool.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::testing {

// Tests wait 50 ms, not the product's 2 s, for a writer lock another holder keeps.
inline constexpr files::LockRetry kShortLockRetry{.attempts = 5,
                                                  .delay = std::chrono::milliseconds(10)};

class EngineFolder {
 public:
  EngineFolder();

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path vault() const { return dir_ / "vault"; }
  std::filesystem::path data() const { return dir_ / "data"; }
  const config::Config& config() const { return config_; }
  config::Config& config() { return config_; }

  void note(const std::string& rel_path, std::string_view text) const {
    write_file(vault() / rel_path, text);
  }
  // A few notes in Chinese and English, two of them in a sub-folder.
  void write_sample_vault() const;

  // Opens a writable engine and fails the test when it cannot.
  engine::EnginePtr connect() const;
  engine::EnginePtr open_read_only() const;

 private:
  TempDir dir_;
  config::Config config_;
};

}  // namespace quillmere::testing
