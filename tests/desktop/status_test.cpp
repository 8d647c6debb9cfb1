// The status snapshot over a fresh home, a configured one and a loaded engine.
#include <gtest/gtest.h>

#include "app_status.hpp"
#include "desktop_fixture.hpp"
#include "engine_init.hpp"

namespace quillmere::desktop {
namespace {

using testing::DesktopHome;

TEST(StatusSnapshot, WithoutAnEngineReportsWhySetupOrLoadingIsMissing) {
  DesktopHome home;
  config_store::UserSettings fresh;
  // The status does not echo this name: the checks below expect bge-small-zh-v1.5 with 512
  // dimensions.
  fresh.embedding_model = "some-other-model";
  // The spaces are trimmed in the status, giving `qwen`, but a model name alone does not count as
  // a configured language model.
  fresh.llm_model = "  qwen  ";  // a model without a base URL
  auto state = home.state(fresh);
  state->startup_warning = "config.json was set aside";
  auto s = status_snapshot(*state);
  EXPECT_FALSE(s.configured);
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.message, "setup is not complete");
  EXPECT_EQ(s.embedding_model, "bge-small-zh-v1.5");
  EXPECT_EQ(s.embedding_dim, 512u);
  EXPECT_EQ(s.index_version, "4");
  EXPECT_FALSE(s.llm_configured);
  EXPECT_EQ(s.llm_model, "qwen");
  EXPECT_EQ(s.model_source, "随安装包分发");
  EXPECT_EQ(s.startup_warning, "config.json was set aside");
  // The first 31 characters end inside the second `false`, which pins the order of the first two
  // keys as well as their values.
  EXPECT_EQ(to_json(s).dump().substr(0, 31), R"({"configured":false,"ready":fal)");

  auto blank_vault = home.ready_settings();
  // A vault path of three spaces counts as no path, so the message stays at setup; with a real
  // path it moves on to the engine.
  blank_vault.vault_path = "   ";
  state->replace_settings(blank_vault);
  EXPECT_EQ(status_snapshot(*state).message, "setup is not complete");
  state->replace_settings(home.ready_settings());
  EXPECT_EQ(status_snapshot(*state).message, "the engine is not loaded yet");
}

TEST(StatusSnapshot, WithAnEngineCountsAndLastIngestComeFromTheEngine) {
  DesktopHome home;
  home.write_sample_vault();
  auto settings = home.ready_settings();
  settings.llm_base_url = "http://127.0.0.1:9";
  settings.llm_model = "m";
  auto state = home.state(settings);
  auto engine = open_engine(state->paths, state->install_model_dirs, settings, state->credentials);
  ASSERT_TRUE(engine) << engine.error().to_string();
  state->set_engine(*engine);

  auto before = status_snapshot(*state);
  EXPECT_TRUE(before.ready);
  EXPECT_EQ(before.message, std::nullopt);
  EXPECT_EQ(before.last_ingest, std::nullopt);
  EXPECT_EQ(before.documents, 0);

  ASSERT_TRUE((*engine)->ingest({}));
  auto after = status_snapshot(*state);
  EXPECT_EQ(after.documents, 3);
  EXPECT_GT(after.chunks, 0);
  // The two counts must agree: after a full ingest no chunk may be left out of the index.
  EXPECT_EQ(after.indexed, after.chunks);
  ASSERT_TRUE(after.last_ingest);
  EXPECT_TRUE(after.last_ingest->finished_at);
  auto json = to_json(after);
  EXPECT_EQ(json["last_ingest"].begin().key(), "status");

  // An engine whose stores are gone is still loaded, and says why it cannot answer.
  (*engine)->release_writer();
  auto released = status_snapshot(*state);
  // `ready` follows the slot, which still holds the engine; the lost stores show in the message
  // and in counts that fall back to 0.
  EXPECT_TRUE(released.ready);
  EXPECT_EQ(released.message,
            "Invalid data: the engine is rebuilding its index; please try again in a moment");
  EXPECT_EQ(released.documents, 0);
}

TEST(ModelFolder, DataFolderFirstThenInstallationThenMissing) {
  DesktopHome home;
  auto data_models = home.root() / "data" / "models";
  std::filesystem::create_directories(data_models);
  // The first candidate does not exist, so the search has to pass over it and reach the second.
  std::vector<std::filesystem::path> installed{home.root() / "nothing", QUILLMERE_TEST_MODELS_DIR};
  EXPECT_EQ(pick_model_dir(data_models, installed),
            std::pair(std::filesystem::path(QUILLMERE_TEST_MODELS_DIR), ModelSource::Installation));
  // With no model found, the data folder still comes back as the path, marked Missing.
  EXPECT_EQ(pick_model_dir(data_models, {}), std::pair(data_models, ModelSource::Missing));
  // An empty folder with the model's name is enough to turn the choice to the data folder, ahead
  // of the installed copy.
  std::filesystem::create_directories(data_models / "models--BAAI--bge-small-zh-v1.5");
  EXPECT_EQ(pick_model_dir(data_models, installed), std::pair(data_models, ModelSource::UserData));
}

}  // namespace
}  // namespace quillmere::desktop
