// The vault watcher over a real engine on a temporary vault: debounced batches, ignored
// folders, the inbox poll, the periodic ingest and failed ingests, with real file changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "notify/debouncer.hpp"
#include "notify/watcher.hpp"
#include "support/bind_loop.hpp"
#include "support/child_process.hpp"
#include "support/engine_folder.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::notify {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmere::testing::EngineFolder;
using quillmere::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(WatchOptions, DefaultsAndPathFilter) {
  WatchOptions options;
  EXPECT_EQ(options.debounce_ms, 1500u);
  EXPECT_EQ(options.tick_ms, 400u);
  EXPECT_EQ(options.rescan_interval_secs, 900u);
  EXPECT_FALSE(options.handle_inbox);
  fs::path vault = "/v/vault";
  // The extension is matched without regard to case, and the folder _inbox_mcp is watched although
  // its name starts with an underscore.
  for (const char* path :
       {"notes/a.MD", "notes/b.Markdown", "c.txt", "_inbox_mcp/_from_inbox/x.md"}) {
    EXPECT_TRUE(options.is_watched(vault, vault / path)) << path;
  }
  // One hidden part anywhere below the vault is enough to drop a path, and node_modules is matched
  // in either case. For notes/a.md.tmp only the last extension counts, so half-written temporary
  // files stay out.
  for (const char* path :
       {"notes/.hidden/a.md", ".obsidian/x.md", "Node_Modules/pkg/readme.md", "notes/.md",
        "notes/a.md.tmp", "notes/readme", "notes/x.pdf", ".inbox/a.md", ".trash/x.md"}) {
    EXPECT_FALSE(options.is_watched(vault, vault / path)) << path;
  }
  // Being inside the vault is decided by whole path parts: /v/vault2 begins with the same
  // characters as /v/vault but is another folder. The vault itself is not a watched path either.
  EXPECT_FALSE(options.is_watched(vault, "/v/other/a.md"));
  EXPECT_FALSE(options.is_watched(vault, "/v/vault2/a.md"));
  EXPECT_FALSE(options.is_watched(vault, vault));
  EXPECT_TRUE(options.is_watched("/v/vault/", "/v/vault/a.md"));
  // An empty extension list matches no file; it does not mean that every type is watched.
  options.extensions.clear();
  EXPECT_FALSE(options.is_watched(vault, vault / "a.md"));
}

TEST(DebouncedEvents, ForwardsWatchedPathsOnceAndPrintsErrors) {
  // The handler is called directly and the channel is read with try_receive, so no real file
  // changes or timings are involved.
  auto changed = std::make_shared<async::Channel<std::vector<fs::path>>>();
  DebounceContext context{"/v", WatchOptions{}, changed};
  on_debounced_events(context,
                      std::vector<DebouncedEvent>{
                          {ChangeKind::Modify, {"/v/.obsidian/workspace.json", "/v/Notes/A.md"}},
                          {ChangeKind::Remove, {"/v/Notes/A.md", "/v/B.md"}}});
  // Both events of the batch become one message. A.md occurs in both but is listed once, at the
  // place where it was first met, and the path under .obsidian is filtered out.
  EXPECT_THAT(changed->try_receive().value(), ElementsAre("/v/Notes/A.md", "/v/B.md"));
  on_debounced_events(context, std::vector<DebouncedEvent>{{ChangeKind::Create, {"/v/x.pdf"}}});
  // A batch whose paths are all filtered out sends no message, not an empty one.
  EXPECT_FALSE(changed->try_receive().has_value());

  ::testing::internal::CaptureStderr();
  // The other kind of batch carries error texts. They are joined into a single line on stderr and
  // nothing reaches the channel.
  on_debounced_events(context, std::vector<std::string>{"first", "second"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[watch] watcher event error (ignored): first; second\n");
  EXPECT_FALSE(changed->try_receive().has_value());
}

// A bind mount of the vault inside itself: every folder is watched once, under the path it
// was first met by, so a change is reported under its own short path.
TEST(Debouncer, WatchesAFolderMetAgainBelowItselfOnce) {
  quillmere::testing::TempDir dir;
  const fs::path vault = dir / "vault";
  fs::create_directories(vault / "sub/loop");
  // The length 3 keeps the NUL byte in the path. Handed on as a C string, such a path would end at
  // the NUL and name the real vault, so the start has to refuse it. The child exits with 1 if the
  // debouncer started and 2 if the message was another one.
  auto refused = quillmere::testing::run_in_child([&](int out) {
    auto started = Debouncer::start(
        vault.string() + std::string("\0/x", 3), 100ms, 20ms, [](const DebouncedBatch&) {},
        [](const fs::path&) { return true; });
    if (started) return 1;
    quillmere::testing::report(out, started.error().message());
    return started.error().message().starts_with("could not watch directory ") ? 0 : 2;
  });
  EXPECT_TRUE(refused.ok()) << refused.describe();
  EXPECT_THAT(refused.output, HasSubstr("control character U+0000"));

  // The mount is made in a child process, whose exit code tells what happened: 2 when the
  // debouncer did not start, 3 when no change arrived, and kChildCannotSetUp when the mount could
  // not be made.
  auto child = quillmere::testing::run_in_child([&](int out) {
    if (!quillmere::testing::bind_mount_in_private_namespace(vault, vault / "sub/loop"))
      return quillmere::testing::kChildCannotSetUp;
    auto changed = std::make_shared<async::Channel<std::vector<fs::path>>>();
    auto debouncer = Debouncer::start(
        vault, 100ms, 20ms,
        [&](const DebouncedBatch& batch) {
          // A batch holds either events or errors; errors are passed over here, so they show up
          // only as a missing change.
          if (const auto* events = std::get_if<std::vector<DebouncedEvent>>(&batch))
            for (const auto& event : *events) changed->send(event.paths);
        },
        [](const fs::path&) { return true; });
    if (!debouncer) return 2;
    write_file(vault / "sub/new.md", "x");
    // Up to 600 waits of 100 ms give the change a minute to arrive; the first message received
    // ends the child.
    for (int i = 0; i < 600; ++i) {
      auto paths = changed->receive_for(100ms);
      if (!paths) continue;
      for (const auto& path : *paths) quillmere::testing::report(out, path.string() + "\n");
      return 0;
    }
    return 3;
  });
  // This comes before the check of ok(), so a machine that does not allow the mount skips the test
  // instead of failing it.
  if (child.exited && child.exit_code == quillmere::testing::kChildCannotSetUp)
    GTEST_SKIP() << "no private mount namespace here";
  EXPECT_TRUE(child.ok()) << child.describe();
  // The same file can also be reached as sub/loop/sub/new.md. The comparison is exact, so that
  // longer path in the reported message would fail the test.
  EXPECT_EQ(child.output, (vault / "sub/new.md").string() + "\n");
}

// Holds a sample vault and one watcher over it. Tests change files with folder.note() or
// write_file() and then take the watcher's events in order; an event taken by one helper is gone
// for the next.
class VaultWatcher : public ::testing::Test {
 protected:
  void SetUp() override { folder.write_sample_vault(); }

  // Starts a watcher with quick timings over a writable engine.
  void start(WatchOptions options, engine::EnginePtr engine = nullptr) {
    // Tests that also search, or that need a read-only engine, pass their own; the others get a
    // fresh connection.
    if (!engine) engine = folder.connect();
    ASSERT_TRUE(engine);
    auto started = start_watcher(engine, std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    watcher = std::move(*started);
  }

  // The tick has to stay below the debounce time, here 50 ms against 200 ms, because start_watcher
  // refuses a tick that is longer. Tests that need the periodic ingest set the rescan interval
  // themselves.
  static WatchOptions quick() {
    WatchOptions options;
    options.debounce_ms = 200;
    options.tick_ms = 50;
    options.rescan_interval_secs = 0;
    return options;
  }

  std::optional<WatchEvent> next(std::chrono::milliseconds timeout = 20s) {
    return watcher->events()->receive_for(timeout);
  }

  // Takes exactly one event and expects it to be of this kind. On a timeout or another kind it
  // records a failure and returns a default value, so the caller's field checks still run without
  // a crash.
  template <class Kind>
  Kind next_of(std::chrono::milliseconds timeout = 20s) {
    auto event = next(timeout);
    EXPECT_TRUE(event.has_value()) << "no event in time";
    if (!event) return Kind{};
    EXPECT_TRUE(std::holds_alternative<Kind>(*event)) << "another event: " << event->index();
    return std::holds_alternative<Kind>(*event) ? std::get<Kind>(*event) : Kind{};
  }

  // The next event of this kind, passing over the changes that the watcher's own work (moved
  // and converted notes) causes.
  template <class Kind>
  Kind next_skipping_changes(std::chrono::milliseconds timeout = 20s) {
    // The deadline is fixed once, so a steady flow of changes cannot stretch the wait: with a
    // timeout of 10 s, a change after 4 s leaves 6 s for the rest.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The time left can be negative once the deadline has passed; it is raised to zero, which
      // still takes an event that is already waiting.
      auto event = next(std::max(left, 0ms));
      EXPECT_TRUE(event.has_value()) << "no event in time";
      if (!event) return Kind{};
      if (std::holds_alternative<Kind>(*event)) return std::get<Kind>(*event);
      // An event that is neither the wanted kind nor a change records a failure, but the loop goes
      // on looking.
      EXPECT_TRUE(std::holds_alternative<WatchChanged>(*event))
          << "another event: " << event->index();
    }
  }

  // Needs engine_for_search to be set. A search that fails counts as not found, which lets callers
  // poll with it until the note turns up.
  bool finds(std::string_view query, std::string_view path) {
    auto outcome = engine_for_search->search({.query = std::string(query)});
    if (!outcome) return false;
    return std::any_of(outcome->candidates.begin(), outcome->candidates.end(),
                       [&](const auto& hit) { return hit.source_path == path; });
  }

  EngineFolder folder;
  // Declared after the folder and therefore destroyed before it.
  std::unique_ptr<Watcher> watcher;
  // Set only by the tests that call finds(), to the same engine the watcher ingests through.
  engine::EnginePtr engine_for_search;
};

TEST_F(VaultWatcher, RefusesToStart) {
  auto engine = folder.connect();
  config::Config not_a_folder = folder.config();
  WatchOptions slow_tick = quick();
  slow_tick.debounce_ms = 1500;
  // A tick of 2000 ms is longer than the debounce time of 1500 ms, which is what gets this start
  // refused.
  slow_tick.tick_ms = 2000;
  auto refused = start_watcher(engine, slow_tick);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().to_string(),
              StartsWith("Config error: could not start the file watcher: "));

  // A plain file now stands at the vault's path, so the path exists but is no directory. The
  // engine was connected while the folder was still there, so the refusal comes from
  // start_watcher.
  fs::remove_all(folder.vault());
  write_file(folder.vault(), "a file");
  auto missing = start_watcher(engine, quick());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "vault does not exist or is not a directory: " + folder.vault().string());
}

TEST_F(VaultWatcher, IngestsDebouncedBatchesOfChangedNotes) {
  auto engine = folder.connect();
  engine_for_search = engine;
  start(quick(), engine);
  // The watcher ingests once at its start, before any change. That event has to be taken first, or
  // the later checks would read it in place of their own.
  auto initial = next_of<WatchIngested>();
  EXPECT_EQ(initial.changed, 4u);

  // Saved three times within the debounce time: one batch, one ingest.
  for (int i = 0; i < 3; ++i)
    folder.note("journal/today.md",
                fmt::format("# Today\n\nThe heron nested by the quarry pond {}.\n", i));
  auto changed = next_of<WatchChanged>();
  EXPECT_EQ(changed.count, 1u);
  // The sample holds bare file names, not paths relative to the vault.
  EXPECT_THAT(changed.sample, ElementsAre("today.md"));
  // Each batch gives two events in this order: the change, then the ingest it set off.
  auto ingested = next_of<WatchIngested>();
  EXPECT_EQ(ingested.changed, 1u);
  EXPECT_GE(ingested.indexed, 1u);
  EXPECT_TRUE(finds("heron nested by the quarry pond", "journal/today.md"));

  // Ignored folders, hidden files and other types send nothing.
  folder.note(".obsidian/workspace.md", "x");
  folder.note("node_modules/pkg/readme.md", "x");
  folder.note("journal/photo.pdf", "x");
  folder.note("journal/.draft.md", "x");
  // One second is five debounce times, long enough for a batch to have settled if one of these
  // files had been watched.
  EXPECT_FALSE(next(1s).has_value());

  // A new folder with five notes: one batch naming the first three.
  fs::create_directories(folder.vault() / "batch");
  for (int i = 1; i <= 5; ++i) {
    folder.note(fmt::format("batch/n{}.md", i), fmt::format("note number {}\n", i));
  }
  changed = next_of<WatchChanged>();
  // The count covers all five notes while the sample stops at three.
  EXPECT_EQ(changed.count, 5u);
  EXPECT_EQ(changed.sample.size(), 3u);
  EXPECT_GE(next_of<WatchIngested>().changed, 5u);

  // A deleted note is a change too; its document is archived.
  fs::remove(folder.vault() / "garden.md");
  EXPECT_EQ(next_of<WatchChanged>().count, 1u);
  EXPECT_EQ(next_of<WatchIngested>().changed, 1u);

  watcher->stop();
  // This receive has no time limit; it comes back empty because stopping ends the event stream,
  // with no event left over.
  EXPECT_FALSE(watcher->events()->receive().has_value());
}

// A sync tool or a restore replaces the vault folder at its path: deleted, or moved away and
// made anew. The watcher finds the folder again and notes written into it are ingested.
TEST_F(VaultWatcher, WatchesTheVaultAgainOnceItIsMadeAgain) {
  quillmere::testing::LogCapture log;
  // Counts over the whole log, not since the last call, so the first round waits for one such line
  // and the second for two.
  auto gone_noticed = [&] {
    auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("is gone; watching resumes once it is back") != std::string::npos;
    });
  };
  auto engine = folder.connect();
  engine_for_search = engine;
  start(quick(), engine);
  next_of<WatchIngested>();
  const fs::path moved_away = folder.vault().string() + ".old";
  struct Replacement {
    const char* how;
    std::function<void()> take_away;
  };
  // The rename comes last because the end of the test writes into the tree it leaves at
  // moved_away.
  const Replacement replacements[] = {
      {"deleted", [&] { fs::remove_all(folder.vault()); }},
      {"moved away", [&] { fs::rename(folder.vault(), moved_away); }},
  };
  int round = 0;
  for (const auto& replacement : replacements) {
    SCOPED_TRACE(replacement.how);
    replacement.take_away();
    // The condition also takes events off the channel; the 10 ms wait paces the polling.
    EXPECT_TRUE(quillmere::testing::eventually(
        [&] {
          (void)watcher->events()->receive_for(10ms);
          return gone_noticed() == round + 1;
        },
        20s))
        << "the watcher did not notice the vault going";
    // The ingests the going set off have ended before the vault is back.
    while (watcher->events()->receive_for(1s)) {
    }
    fs::create_directories(folder.vault());
    // Each round has its own word and file name, so the second search cannot be answered by the
    // first round's note, which may still be indexed.
    const std::string word = round == 0 ? "quokka" : "pangolin";
    // The counter goes up here, after the word was chosen: the first round writes returned-1.md
    // about the quokka, the second returned-2.md about the pangolin.
    const std::string note = fmt::format("returned-{}.md", ++round);
    folder.note(note, fmt::format("# Returned\n\nThe {} came back with the vault.\n", word));
    EXPECT_TRUE(quillmere::testing::eventually(
        [&] {
          (void)watcher->events()->receive_for(10ms);
          return finds(fmt::format("the {} came back with the vault", word), note);
        },
        20s))
        << "a note in the vault made again is never ingested";
  }
  // The tree moved away is no longer watched: its changes reach nothing.
  while (watcher->events()->receive_for(500ms)) {
  }
  write_file(moved_away / "stale.md", "# Stale\n\nnot in the vault\n");
  EXPECT_FALSE(next(1s).has_value());
}

TEST_F(VaultWatcher, ProcessesTheInboxOnceItIsStable) {
  quillmere::testing::LogCapture log;
  WatchOptions options = quick();
  options.handle_inbox = true;
  options.inbox_poll_secs = 0;
  start(options);
  EXPECT_EQ(next_of<WatchIngested>().changed, 4u);

  // A document still being written: nothing happens while it grows.
  fs::path growing = folder.vault() / ".inbox/growing.csv";
  write_file(growing, "h\n");
  write_file(folder.vault() / ".inbox/idea.md", "# Idea\n\nA kingfisher idea.\n");
  write_file(folder.vault() / ".inbox/photo.jpg", "jpg");
  write_file(folder.vault() / ".inbox/broken.docx", "not a zip");
  // Eight rounds of 500 ms keep the file growing for four seconds. The other three files are
  // complete from the start, yet they wait too: one unstable file holds back the whole inbox.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(500ms);
    std::string rows = quillmere::testing::read_file(growing) + fmt::format("{}\n", i);
    write_file(growing, rows);
    EXPECT_FALSE(watcher->events()->try_receive().has_value()) << "during growth, poll " << i;
  }
  auto inbox = next_skipping_changes<WatchInbox>(10s);
  // Each file lands in one count: idea.md is moved, growing.csv converted, broken.docx refused and
  // photo.jpg not convertible. Only the refused one is listed in refusals.
  EXPECT_EQ(inbox.moved, 1u);
  EXPECT_EQ(inbox.converted, 1u);
  EXPECT_EQ(inbox.pending, 0u);
  EXPECT_EQ(inbox.refused, 1u);
  EXPECT_EQ(inbox.not_convertible, 1u);
  ASSERT_EQ(inbox.refusals.size(), 1u);
  EXPECT_EQ(inbox.refusals[0].file, ".inbox-failed/broken.docx");
  EXPECT_TRUE(inbox.refusals[0].reason.starts_with("could not open the ZIP: "))
      << inbox.refusals[0].reason;
  // The moved note and the note made from the table, both now in watched folders.
  EXPECT_EQ(next_of<WatchIngested>().changed, 2u);
  EXPECT_TRUE(fs::exists(folder.vault() / "_inbox_mcp/_from_inbox/idea.md"));
  EXPECT_TRUE(fs::exists(folder.vault() / fs::u8path("资料/表格/growing.md")));
  // The pass that follows the first one's moves finds only the photo, told already: it is
  // not reported. The next report is the next note's alone.
  write_file(folder.vault() / ".inbox/later.md", "# Later\n\nA heron idea.\n");
  auto again = next_skipping_changes<WatchInbox>(10s);
  EXPECT_EQ(again.moved, 1u);
  EXPECT_EQ(again.converted, 0u);
  EXPECT_EQ(again.refused, 0u);
  EXPECT_EQ(again.not_convertible, 0u);
  // Each refusal is a warning naming the file and the reason, once although the photo is
  // found by both passes.
  auto warnings = [&](std::string_view text) {
    auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  EXPECT_EQ(warnings("quillmere::notify: inbox: will not convert .inbox-failed/broken.docx: "
                     "could not open the ZIP: "),
            1);
  EXPECT_EQ(warnings("inbox: will not convert .inbox/photo.jpg: not a convertible type"), 1);
  EXPECT_TRUE(fs::exists(folder.vault() / ".inbox-failed/broken.docx.reason.txt"));
}

TEST_F(VaultWatcher, PeriodicIngestAndSwitches) {
  WatchOptions options = quick();
  // 600,000 ms is ten minutes, so the ingest of later.md below can only come from the one-second
  // rescan.
  options.debounce_ms = 600'000;  // batches never settle within the test
  options.rescan_interval_secs = 1;
  start(options);
  EXPECT_EQ(next_of<WatchIngested>().changed, 4u);
  folder.note("later.md", "Written while no batch can arrive.\n");
  EXPECT_EQ(next_of<WatchIngested>(5s).changed, 1u);
  watcher.reset();

  // Ingests switched off: changes are still reported, nothing is ingested.
  EngineFolder quiet;
  quiet.write_sample_vault();
  WatchOptions off = quick();
  off.ingest_enabled = false;
  auto started = start_watcher(quiet.connect(), off);
  ASSERT_TRUE(started.has_value());
  quiet.note("x.md", "x\n");
  auto event = (*started)->events()->receive_for(10s);
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(std::holds_alternative<WatchChanged>(*event));
  // The change was the first event and nothing follows it, so neither the ingest at the start nor
  // the one after a batch took place.
  EXPECT_FALSE((*started)->events()->receive_for(1s).has_value());
}

TEST_F(VaultWatcher, FailedIngestIsReported) {
  ASSERT_TRUE(folder.connect()->ingest({}).has_value());
  // The watcher starts even though its engine cannot write; the failure arrives as an event, not
  // as a refused start.
  start(quick(), folder.open_read_only());
  auto failed = next_of<WatchFailed>();
  EXPECT_THAT(failed.message, HasSubstr("read-only"));
  folder.note("more.md", "more\n");
  EXPECT_EQ(next_of<WatchChanged>().count, 1u);
  // A failed ingest does not end the watcher: the next change is still reported and tried again.
  EXPECT_THAT(next_of<WatchFailed>().message, HasSubstr("read-only"));
}

}  // namespace
}  // namespace quillmere::notify
