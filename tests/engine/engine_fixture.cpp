/*
 * Sets up a temporary vault with store paths beside it and opens engines on them. Tests adjust the
 * configuration first, then call connect or open_read_only.
 */
#include "engine_fixture.hpp"

#include <gtest/gtest.h>

namespace quillmere::testing {

EngineFolder::EngineFolder() {
  std::filesystem::create_directories(vault());
  config_.vault_path = vault();
  config_.sqlite_path = data() / "rag.sqlite";
  config_.vector_table_path = data() / "vectors";
  config_.text_index_path = data() / "text_index";
  config_.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
}

engine::EnginePtr EngineFolder::connect() const {
  auto engine = engine::Engine::connect(config_);
  EXPECT_TRUE(engine.has_value()) << engine.error().to_string();
  // Failure is recorded without stopping the test, so callers must check for null before using the
  // engine.
  return engine ? *engine : nullptr;
}

engine::EnginePtr EngineFolder::open_read_only() const {
  auto engine = engine::Engine::open_read_only(config_);
  EXPECT_TRUE(engine.has_value()) << engine.error().to_string();
  return engine ? *engine : nullptr;
}

}  // namespace quillmere::testing
