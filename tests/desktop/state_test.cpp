// The desktop state: the engine slot's not-ready text, closing while an operation runs, the
// watcher flag and copies of the settings.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "desktop_fixture.hpp"
#include "engine_init.hpp"
#include "support/held_ingest.hpp"

namespace quillmere::desktop {
namespace {

using testing::DesktopHome;

// The same slot is checked empty, filled and closed. engine() must give the same not-ready error
// before and after, while current_engine() reports the empty slot as a null pointer.
TEST(DesktopState, EngineSlotAnswersNotReadyUntilSetAndAfterClose) {
  DesktopHome home;
  home.write_sample_vault();
  auto state = home.state(home.ready_settings());
  EXPECT_EQ(state->engine().error().to_string(), kEngineNotReady);
  EXPECT_EQ(state->current_engine(), nullptr);
  state->close_engine();  // empty slot: nothing happens

  auto opened =
      open_engine(state->paths, state->install_model_dirs, state->settings(), state->credentials);
  ASSERT_TRUE(opened) << opened.error().to_string();
  state->set_engine(*opened);
  ASSERT_TRUE(state->engine());
  EXPECT_EQ(*state->engine(), *opened);

  // A weak pointer watches the engine's lifetime without extending it; after the close, `opened`
  // holds the reference that keeps it alive.
  std::weak_ptr<engine::Engine> kept = *opened;
  state->close_engine();
  EXPECT_EQ(state->engine().error().to_string(), kEngineNotReady);
  // The reference taken before the close keeps the engine alive, its stores released.
  ASSERT_FALSE(kept.expired());
  EXPECT_FALSE((*opened)->status());
  // This resets the shared pointer inside the result, not the engine. If the slot had kept a copy,
  // the weak pointer would not expire.
  opened->reset();
  EXPECT_TRUE(kept.expired());
}

TEST(DesktopState, CloseWaitsForARunningOperationAndLaterCallersSeeNotReady) {
  DesktopHome home;
  home.write_sample_vault();
  auto state = home.state(home.ready_settings());
  auto opened =
      open_engine(state->paths, state->install_model_dirs, state->settings(), state->credentials);
  ASSERT_TRUE(opened) << opened.error().to_string();
  state->set_engine(*opened);

  auto held = std::make_unique<testing::HeldIngest>(*opened);
  // close_engine() blocks while the ingest is held, so it runs on a thread of its own; the timeout
  // below shows it has not returned.
  auto closing = std::async(std::launch::async, [&] { state->close_engine(); });
  EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Started after the close has had 300 ms to begin, so this caller has to queue behind it and
  // find the empty slot, not the old engine.
  auto waiting = std::async(std::launch::async, [&] { return state->engine(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  held->release();
  closing.get();
  EXPECT_EQ(waiting.get().error().to_string(), kEngineNotReady);
  held.reset();
}

TEST(DesktopState, SettingsAreCopiesAndTheWatcherFlagFollowsTheSlot) {
  DesktopHome home;
  auto state = home.state(home.ready_settings());
  auto copy = state->settings();
  // The change goes through a second copy, so `copy` still shows whether replace_settings()
  // reaches back into settings handed out earlier.
  auto changed = copy;
  changed.vault_path = "/elsewhere";
  state->replace_settings(changed);
  EXPECT_EQ(copy.vault_path, home.vault().string());
  EXPECT_EQ(state->settings().vault_path, "/elsewhere");

  state->set_watcher(nullptr);
  EXPECT_FALSE(state->auto_ingest_running());
  EXPECT_FALSE(state->last_auto_ingest());
  auto handles = state->task_handles();
  EXPECT_EQ(handles.emitter, nullptr);  // none stored yet
  state->set_emitter(std::make_shared<EventEmitter>(nullptr));
  EXPECT_NE(state->task_handles().emitter, nullptr);
}

}  // namespace
}  // namespace quillmere::desktop
