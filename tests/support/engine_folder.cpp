/*
 * Sets up a temporary knowledge base and opens engines on it. The constructor creates the vault
 * folder but merely names the paths under the data folder. `connect` and `open_read_only` use the
 * configuration as it stands at the call, so changes a test makes through `config()` must come
 * first.
 */
#include "support/engine_folder.hpp"

#include <gtest/gtest.h>

namespace quillmere::testing {

EngineFolder::EngineFolder() {
  std::filesystem::create_directories(vault());
  config_.vault_path = vault();
  config_.sqlite_path = data() / "rag.sqlite";
  config_.vector_table_path = data() / "vectors";
  config_.text_index_path = data() / "text_index";
  config_.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  config_.writer_lock_retry = kShortLockRetry;
}

void EngineFolder::write_sample_vault() const {
  note("garden.md",
       "---\ntags: [garden]\n---\n# Tomatoes\n\nTomatoes need six hours of sun and deep "
       "watering twice a week. Stake them early.\n");
  note("projects/alpha.md",
       "# Alpha project\n\nThe alpha project ships the offline search feature in March. "
       "Owner: Lin.\n");
  note("projects/会议.md", "# 周会\n\n本周讨论了向量检索的召回率，决定下周完成评测。\n");
  note("reading/books.txt",
       "Reading list: The Pragmatic Programmer, Designing Data-Intensive "
       "Applications.\n");
}

engine::EnginePtr EngineFolder::connect() const {
  auto engine = engine::Engine::connect(config_);
  // The streamed error text is evaluated just when the check fails. EXPECT_TRUE does not end the
  // test, so the caller then receives a null pointer.
  EXPECT_TRUE(engine.has_value()) << engine.error().to_string();
  return engine ? *engine : nullptr;
}

engine::EnginePtr EngineFolder::open_read_only() const {
  auto engine = engine::Engine::open_read_only(config_);
  EXPECT_TRUE(engine.has_value()) << engine.error().to_string();
  return engine ? *engine : nullptr;
}

}  // namespace quillmere::testing
