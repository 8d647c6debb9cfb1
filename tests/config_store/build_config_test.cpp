/*
 * Tests how a configuration is built from saved user settings, the application's folders and a
 * credential store. Settings are laid over the defaults, storage paths are derived from the data
 * folder or its override, secrets come from the store, and the result is validated before it is
 * returned. The tests change the fixture's settings or store first and then build, since each
 * build reads their current state. Particular care goes to damaged secrets, whose effect depends
 * on whether the feature that needs them is in use.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "config_store/build_config.hpp"
#include "config_store/memory_credential_store.hpp"

namespace quillmere::config_store {
namespace {

using namespace std::string_literals;

// GoogleTest creates a new fixture for each test, so stored credentials and settings do not leak
// from one test to another.
class BuildConfig : public ::testing::Test {
 protected:
  MemoryCredentialStore store;
  AppPaths paths = AppPaths::from_root("/home/u/qm");
  UserSettings settings;

  // Can be called repeatedly in a test; changes made to settings or store since the last call take
  // effect.
  Result<config::Config> build() { return build_config(settings, paths, store); }
};

TEST_F(BuildConfig, DefaultSettingsGiveDefaultsWithStoresInTheDataFolder) {
  auto built = build();
  ASSERT_TRUE(built.has_value());
  auto expected = config::Config::defaults();
  // The vault path comes from the settings even when empty, so it replaces whatever the default
  // holds.
  expected.vault_path = "";
  expected.sqlite_path = "/home/u/qm/data/rag.sqlite";
  expected.vector_table_path = "/home/u/qm/data/vectors";
  expected.text_index_path = "/home/u/qm/data/text_index";
  expected.model_cache_dir = "/home/u/qm/data/models";
  EXPECT_EQ(*built, expected);
}

TEST_F(BuildConfig, SettingsOverlay) {
  settings.vault_path = "  /v/笔记 ";
  settings.llm_base_url = " https://api.example/v1 ";
  settings.llm_model = "\tm-1 ";
  settings.llm_api_style = " Anthropic ";
  settings.llm_temperature = 0.9f;
  // Blank means no fast model, so the field becomes nullopt and not an empty string.
  settings.llm_fast_model = "  ";
  settings.embedding_model = " bge-m3 ";
  settings.embedding_dim = 1024;
  settings.prefer_opinion = false;
  settings.time_decay_enabled = false;
  // Both thresholds have to stay in order with the defaults of their partners, or validation would
  // reject the whole build.
  settings.evidence_vector_strong_max = 0.5f;
  settings.evidence_bm25_weak_min = 10.0f;
  settings.local_api_port = 9001;
  // The override takes the place of the data folder itself: files land in /mnt/d directly, with no
  // further data directory below it.
  settings.data_dir_override = " /mnt/d ";
  // The key is taken from the store and not from the settings, and its surrounding spaces and line
  // break are trimmed.
  ASSERT_TRUE(store.write(kLlmApiKeyTarget, " sk-1 \n").has_value());
  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  EXPECT_EQ(built->vault_path, "/v/笔记");
  EXPECT_EQ(built->llm_base_url, "https://api.example/v1");
  EXPECT_EQ(built->llm_model, "m-1");
  EXPECT_EQ(built->llm_api_style, "anthropic");
  EXPECT_EQ(built->llm_temperature, 0.9f);
  EXPECT_EQ(built->llm_fast_model, std::nullopt);
  EXPECT_EQ(built->llm_api_key, "sk-1");
  EXPECT_EQ(built->llm_api_key_error, std::nullopt);
  EXPECT_EQ(built->embedding_model, "bge-m3");
  EXPECT_EQ(built->embedding_dim, 1024u);
  EXPECT_FALSE(built->prefer_opinion);
  EXPECT_FALSE(built->time_decay_enabled);
  EXPECT_EQ(built->evidence_vector_strong_max, 0.5f);
  EXPECT_EQ(built->evidence_bm25_weak_min, 10.0f);
  EXPECT_EQ(built->app_port, 9001);
  EXPECT_EQ(built->sqlite_path, "/mnt/d/rag.sqlite");
  EXPECT_EQ(built->vector_table_path, "/mnt/d/vectors");
  EXPECT_EQ(built->text_index_path, "/mnt/d/text_index");
  EXPECT_EQ(built->model_cache_dir, "/mnt/d/models");
  EXPECT_EQ(built->app_host, "127.0.0.1");  // not a setting
  EXPECT_EQ(built->final_k, 6u);
}

TEST_F(BuildConfig, BlankEmbeddingSettingsKeepTheDefaults) {
  settings.embedding_model = " ";
  // Zero stands for "not chosen" here. Copied over as it is, it would fail the check that the
  // dimension is greater than 0.
  settings.embedding_dim = 0;
  auto built = build();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->embedding_model, "bge-small-zh-v1.5");
  EXPECT_EQ(built->embedding_dim, 512u);
}

TEST_F(BuildConfig, ValidationFailuresComeBackUnchanged) {
  struct Case {
    std::function<void(UserSettings&)> change;
    std::string error;
  };
  // Each case supplies the other fields its check needs: the blank style is an error only because
  // a URL and a model are set as well. The last case fails because this test stores no password.
  for (const auto& [change, error] : std::vector<Case>{
           {[](UserSettings& s) { s.llm_api_style = " ", s.llm_base_url = "u", s.llm_model = "m"; },
            "invalid LLM_API_STYLE:  (expected openai / anthropic)"},
           {[](UserSettings& s) { s.llm_temperature = 2.5f; },
            "LLM_TEMPERATURE must be within [0, 2]"},
           {[](UserSettings& s) { s.llm_fast_model = "f", s.llm_base_url = "u"; },
            "LLM_FAST_MODEL is set but LLM_BASE_URL/LLM_MODEL are missing: the fast model reuses "
            "the main model's endpoint and key"},
           {[](UserSettings& s) { s.evidence_vector_strong_max = 0.95f; },
            "EVIDENCE_VECTOR_STRONG_MAX must be <= EVIDENCE_VECTOR_WEAK_MAX (smaller distance = "
            "more similar)"},
           {[](UserSettings& s) { s.local_api_enabled = true; },
            "when LOCAL_API_ENABLED=true, RAG_PASSWORD must be set (no password means no gate)"},
       }) {
    // The fixture lives for the whole loop, so without this reset the previous case's bad value
    // would fail first.
    settings = {};
    change(settings);
    auto built = build();
    ASSERT_FALSE(built.has_value()) << error;
    EXPECT_EQ(built.error().to_string(), "Config error: " + error);
  }
  settings = {};
  settings.llm_api_style = "";  // a blank style is fine without a model
  EXPECT_TRUE(build().has_value());
}

TEST_F(BuildConfig, UnreadableKeyIsRecordedOnlyWhenAModelIsConfigured) {
  auto sink_stream = std::make_shared<std::ostringstream>();
  // The s suffix keeps the NUL byte inside the string; a plain literal would be stored as just
  // "sk".
  ASSERT_TRUE(store.write(kLlmApiKeyTarget, "sk\0secret"s).has_value());
  const std::string key_error =
      "Config error: could not read the API key from the keyring: the stored value "
      "contains NUL bytes. Re-save the key in Settings -> Model, or delete "
      "\"quillmere:llm_api_key\" in the keyring (Secret Service; Seahorse shows it) and enter it "
      "again";

  settings.llm_base_url = "u";
  settings.llm_model = "m";
  auto built = build();
  // The build still succeeds: the problem is carried in llm_api_key_error, so the rest of the
  // configuration remains usable.
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->llm_api_key, std::nullopt);
  EXPECT_EQ(built->llm_api_key_error, key_error);

  // Without a model name the failure is only a warning in the log.
  settings.llm_model = "  ";
  build();  // creates the module's logger
  auto logger = spdlog::get("quillmere::config_store");
  ASSERT_NE(logger, nullptr);
  // The sink keeps a reference to the local stream, while spdlog's registry keeps the logger alive
  // beyond this test.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*sink_stream);
  logger->sinks().push_back(sink);
  built = build();
  // Removed before the next assertion, which may leave the test early, so the logger never keeps a
  // sink whose stream is gone.
  logger->sinks().pop_back();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->llm_api_key, std::nullopt);
  EXPECT_EQ(built->llm_api_key_error, std::nullopt);
  EXPECT_NE(sink_stream->str().find("[warning] ignoring unreadable LLM credential (LLM is not "
                                    "configured): " +
                                    key_error),
            std::string::npos)
      << sink_stream->str();
  // The log may describe the damage but must not show any part of the stored value after the NUL
  // byte.
  EXPECT_EQ(sink_stream->str().find("secret"), std::string::npos);
}

TEST_F(BuildConfig, BlankStoredKeyLeavesTheKeyUnset) {
  // White space alone counts as no key at all, so neither a key nor an error is recorded.
  ASSERT_TRUE(store.write(kLlmApiKeyTarget, "  \t ").has_value());
  auto built = build();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->llm_api_key, std::nullopt);
  EXPECT_EQ(built->llm_api_key_error, std::nullopt);
}

TEST_F(BuildConfig, LocalPasswordIsReadOnlyWhenTheLocalApiIsOn) {
  ASSERT_TRUE(store.write(kLocalApiPasswordTarget, "bad\0pw"s).has_value());
  auto built = build();  // off: the damaged password is never read
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->rag_password, "");

  // With the API on, the damaged password is read but does not become a password, and validation
  // then reports it as missing.
  settings.local_api_enabled = true;
  EXPECT_EQ(build().error().message(),
            "when LOCAL_API_ENABLED=true, RAG_PASSWORD must be set (no password means no gate)");

  // Overwrites the damaged entry; the next build reads the store again and trims the new value to
  // "pw".
  ASSERT_TRUE(store.write(kLocalApiPasswordTarget, " pw ").has_value());
  built = build();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->rag_password, "pw");
  EXPECT_TRUE(built->local_api_enabled);
}

}  // namespace
}  // namespace quillmere::config_store
