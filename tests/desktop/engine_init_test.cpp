// The engine initialiser and the start-up task on a real engine in a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "auto_ingest.hpp"
#include "commands/engine_commands.hpp"
#include "desktop_fixture.hpp"
#include "engine_init.hpp"
#include "ingest_jobs.hpp"
#include "support/eventually.hpp"

namespace quillmere::desktop {
namespace {

using testing::DesktopHome;
using testing::LogCapture;
using testing::RecordingApp;

TEST(EngineInit, IncompleteSetupChangesNothing) {
  DesktopHome home;
  home.write_sample_vault();
  auto state = home.state(home.ready_settings());
  RecordingApp app(*state);
  ASSERT_TRUE(reinit_engine(app));
  auto running = state->current_engine();
  auto incomplete = home.ready_settings();
  incomplete.vault_path = "  ";
  state->replace_settings(incomplete);
  EXPECT_EQ(reinit_engine(app).error().to_string(), kSetupIncomplete);
  EXPECT_EQ(state->current_engine(), running);
}

TEST(EngineInit, OpensWithTheInstalledModelAndReplacesThePreviousEngine) {
  DesktopHome home;
  home.write_sample_vault();
  auto state = home.state(home.ready_settings());
  RecordingApp app(*state);
  LogCapture log;
  auto first = reinit_engine(app);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(first->ready);
  EXPECT_EQ(first->model_source, "随安装包分发");
  EXPECT_TRUE(
      log.contains("embedding 模型来源：随安装包分发（" + std::string(QUILLMERE_TEST_MODELS_DIR)));
  EXPECT_TRUE(log.contains("auto-ingest is off (enable it in Settings)"));
  EXPECT_FALSE(state->auto_ingest_running());

  auto previous = state->current_engine();
  ASSERT_TRUE(reinit_engine(app));
  EXPECT_NE(state->current_engine(), previous);
  EXPECT_FALSE(previous->status());  // the replaced engine's stores were released
}

TEST(EngineInit, AMissingModelLeavesTheSlotEmptyWithTheEngineError) {
  DesktopHome home;
  home.write_sample_vault();
  auto state = std::make_unique<DesktopState>(
      home.paths(), home.ready_settings(), std::vector<std::filesystem::path>{}, &home.credentials);
  RecordingApp app(*state);
  auto failed = reinit_engine(app);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("models--BAAI--bge-small-zh-v1.5"), std::string::npos)
      << failed.error().to_string();
  EXPECT_EQ(state->engine().error().to_string(), kEngineNotReady);
  // The status tells why and what to do; the settings stay usable.
  auto status = status_snapshot(*state);
  EXPECT_TRUE(status.configured);
  ASSERT_TRUE(status.message);
  EXPECT_TRUE(
      status.message->starts_with("the engine is not loaded yet: " + failed.error().to_string()))
      << *status.message;
  EXPECT_NE(status.message->find("save the settings"), std::string::npos);
  EXPECT_EQ(status.engine_error, failed.error().to_string());
  EXPECT_EQ(to_json(status)["engine_error"], failed.error().to_string());
}

TEST(EngineInit, ABrokenDataFolderIsReportedAndASuccessfulOpeningClearsIt) {
  DesktopHome home;
  home.write_sample_vault();
  auto settings = home.ready_settings();
  testing::write_file(home.root() / "not-a-folder", "x");
  settings.data_dir_override = (home.root() / "not-a-folder").string();
  auto state = home.state(settings);
  RecordingApp app(*state);
  auto failed = reinit_engine(app);
  ASSERT_FALSE(failed);
  EXPECT_NE(status_snapshot(*state).message->find(failed.error().to_string()), std::string::npos);

  state->replace_settings(home.ready_settings());
  ASSERT_TRUE(reinit_engine(app));
  EXPECT_EQ(status_snapshot(*state).message, std::nullopt);
  EXPECT_EQ(status_snapshot(*state).engine_error, std::nullopt);
  EXPECT_EQ(state->engine_error(), std::nullopt);
}

TEST(StartupTask, AnnouncesReadyOrErrorAndStaysQuietBeforeOnboarding) {
  DesktopHome home;
  home.write_sample_vault();
  {
    auto state = home.state(config_store::UserSettings{});
    RecordingApp app(*state);
    LogCapture log;
    startup_engine_task(app);
    EXPECT_TRUE(log.contains("尚未完成初始化，等待前端引导"));
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(state->current_engine(), nullptr);
  }
  {
    auto state = home.state(home.ready_settings());
    RecordingApp app(*state);
    LogCapture log;
    startup_engine_task(app);
    auto ready = app.events_named("engine:ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].payload, to_json(status_snapshot(*state)).dump());
    EXPECT_TRUE(log.contains("引擎就绪: 0 篇 / 0 切片"));
  }
  {
    auto state =
        std::make_unique<DesktopState>(home.paths(), home.ready_settings(),
                                       std::vector<std::filesystem::path>{}, &home.credentials);
    RecordingApp app(*state);
    LogCapture log;
    startup_engine_task(app);
    auto error = app.events_named("engine:error");
    ASSERT_EQ(error.size(), 1u);
    auto text = nlohmann::json::parse(error[0].payload).get<std::string>();
    EXPECT_TRUE(log.contains("引擎初始化失败: " + text));
    EXPECT_TRUE(app.events_named("engine:ready").empty());
  }
}

TEST(EngineInit, FolderKeys) {
  EXPECT_EQ(trim_trailing_separators("D:\\Data\\"), "d:\\data");
  EXPECT_EQ(trim_trailing_separators("D:\\Data\\\\\\"), "d:\\data");
  EXPECT_EQ(trim_trailing_separators("D:/Data/"), "d:/data");
  EXPECT_EQ(trim_trailing_separators("\\\\\\"), "");
  EXPECT_EQ(trim_trailing_separators("/Home/Ünïcode/"), "/home/Ünïcode");
}

}  // namespace
}  // namespace quillmere::desktop

namespace quillmere::desktop {
namespace {

TEST(AutoIngestWatcher, StartsBesideTheEngineAndReportsItsFirstIngest) {
  testing::DesktopHome home;
  home.write_sample_vault();
  auto settings = home.ready_settings();
  settings.auto_ingest = true;
  auto state = home.state(settings);
  testing::RecordingApp app(*state);
  testing::LogCapture log;
  ASSERT_TRUE(reinit_engine(app));
  EXPECT_TRUE(state->auto_ingest_running());
  EXPECT_TRUE(log.contains("auto-ingest watcher started"));
  // The watcher's first ingest embeds the vault; a busy machine makes that slow.
  EXPECT_TRUE(testing::eventually([&] { return !app.events_named("engine:autoingest").empty(); }));
  auto sent = app.events_named("engine:autoingest");
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent[0].payload.starts_with(R"({"changed":3,)")) << sent[0].payload;
  EXPECT_EQ(state->last_auto_ingest()->at("kind"), "ingested");

  // Reopening stops the old watcher before its engine is released; a failed reopening leaves
  // no watcher running on the released engine.
  ASSERT_TRUE(reinit_engine(app));
  EXPECT_TRUE(state->auto_ingest_running());
  auto broken = settings;
  testing::write_file(home.root() / "file", "x");
  broken.data_dir_override = (home.root() / "file").string();
  state->replace_settings(broken);
  ASSERT_FALSE(reinit_engine(app));
  EXPECT_FALSE(state->auto_ingest_running());
  EXPECT_FALSE(state->has_watcher());
  state->replace_settings(settings);
  ASSERT_TRUE(reinit_engine(app));
  EXPECT_TRUE(state->auto_ingest_running());
  state->set_watcher(nullptr);
  EXPECT_FALSE(state->auto_ingest_running());
  EXPECT_TRUE(state->last_auto_ingest());
}

// After the onboarding the engine opens with the watcher, whose first ingest starts at once,
// and the page starts its own first ingest: the two are one run, never "already running".
TEST(AutoIngestWatcher, TheFirstIngestCommandMeetsTheWatchersStartupIngest) {
  testing::DesktopHome home;
  home.write_sample_vault();
  auto settings = home.ready_settings();
  settings.auto_ingest = true;
  auto state = home.state(settings);
  testing::RecordingApp app(*state);
  ASSERT_TRUE(reinit_engine(app));
  auto report = commands::ingest(app);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->at("scanned"), 3);
  EXPECT_FALSE(app.events_named("engine:progress").empty());
  auto ingested_events = [&] {
    size_t n = 0;
    for (const auto& e : app.events_named("engine:autoingest"))
      n += e.payload.find(R"("kind":"ingested")") != std::string::npos;
    return n;
  };
  if (report->at("created") == 3) {
    // The command had the run (its own or the watcher's): the watcher reports nothing of it.
    state->set_watcher(nullptr);
    EXPECT_FALSE(
        testing::eventually([&] { return ingested_events() > 0; }, std::chrono::seconds(1)));
  } else {
    // The watcher's run had ended before the command asked; it reported it itself.
    EXPECT_EQ(report->at("created"), 0);
    EXPECT_TRUE(testing::eventually([&] { return ingested_events() > 0; }));
    EXPECT_EQ(ingested_events(), 1u);
  }
}

TEST(AutoIngestWatcher, AMissingVaultIsAWarningAndTheEngineStillOpens) {
  testing::DesktopHome home;
  auto settings = home.ready_settings();
  settings.auto_ingest = true;
  settings.vault_path = (home.root() / "no-vault").string();
  auto state = home.state(settings);
  testing::RecordingApp app(*state);
  testing::LogCapture log;
  auto status = reinit_engine(app);
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_TRUE(status->ready);
  EXPECT_FALSE(state->auto_ingest_running());
  EXPECT_TRUE(log.contains(
      "auto-ingest watcher failed to start (other features are unaffected): Config error: vault "
      "does not exist or is not a directory: "));
}

// Reopening waits for the watcher to finish what it is doing before the engine it works on is
// released: a watcher whose start-up ingest joined a run that is held keeps the old engine in
// place until that run ends.
TEST(AutoIngestWatcher, ReopeningStopsTheWatcherBeforeItsEngineIsReleased) {
  DesktopHome home;
  home.write_sample_vault();
  auto settings = home.ready_settings();
  auto state = home.state(settings);
  RecordingApp app(*state);
  ASSERT_TRUE(reinit_engine(app));
  auto first = state->current_engine();
  ASSERT_TRUE(first);

  // An ingest run of the engine, held until the test lets it go.
  std::promise<void> started, proceed;
  auto let_go = proceed.get_future().share();
  auto held = std::async(std::launch::async, [&] {
    return state->shared_ingest()->run(
        first, nullptr, [&](const engine::EnginePtr& engine, const ingestion::ProgressCallback& p) {
          started.set_value();
          let_go.wait();
          return ingest_job(engine, p);
        });
  });
  started.get_future().wait();
  // The watcher's start-up ingest joins the held run.
  settings.auto_ingest = true;
  state->replace_settings(settings);
  restart_auto_ingest(app);
  ASSERT_TRUE(state->auto_ingest_running());

  auto reopened = std::async(std::launch::async, [&] { return reinit_engine(app); });
  // A failed check lets the run go before the waits above end the test.
  bool released = false;
  auto release = [&] {
    if (!std::exchange(released, true)) proceed.set_value();
  };
  struct Guard {
    std::function<void()> at_exit;
    ~Guard() { at_exit(); }
  } guard{release};
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(state->current_engine(), first) << "the engine was released under a busy watcher";
    ASSERT_EQ(reopened.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  }
  release();
  auto outcome = held.get();
  ASSERT_TRUE(outcome.report) << outcome.report.error().to_string();
  EXPECT_TRUE(outcome.shared) << "the watcher never joined the held run";
  ASSERT_EQ(reopened.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto status = reopened.get();
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_NE(state->current_engine(), first);
  EXPECT_TRUE(state->auto_ingest_running());
  state->set_watcher(nullptr);
}

}  // namespace
}  // namespace quillmere::desktop
