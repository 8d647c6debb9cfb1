// The shell's pure parts: event names, auto-ingest payloads and their consumer, the log filter,
// rotation and crash lines, the permission table and shortcut texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <spdlog/spdlog.h>

#include "auto_ingest.hpp"
#include "context.hpp"
#include "desktop_fixture.hpp"
#include "logging.hpp"
#include "single_instance.hpp"
#include "support/temp_dir.hpp"
#include "tray.hpp"

namespace quillmere::desktop {
namespace {

using testing::LogCapture;

// Exercises the desktop shell's helpers without opening a window, mostly by comparing exact texts.
// Watch events travel through a channel to auto_ingest_task, which records the latest one in the
// state and passes them to the emitter if there is one; the emitter drops names and payloads it
// cannot send. The other tests cover the log filter, rotation and crash lines, the permissions of
// page calls and links, the single-instance folder and shortcut texts. The single-instance test
// changes the process environment and puts it back at its end.
TEST(EventEmitter, DropsBadNamesAndPayloadsSilently) {
  std::vector<std::pair<std::string, std::string>> sent;
  EventEmitter emitter([&](const std::string& name, const std::string& payload) {
    sent.emplace_back(name, payload);
  });
  // Colon, slash, hyphen, underscore and non-ASCII letters are accepted; an empty name, a space, a
  // dot or a question mark is not.
  for (auto name : {"engine:ready", "llm:delta", "tray:ingest", "a/b-c_d", "引擎:就绪"})
    EXPECT_TRUE(EventEmitter::valid_event_name(name)) << name;
  for (auto name : {"", "engine ready", "engine.ready", "x?"})
    EXPECT_FALSE(EventEmitter::valid_event_name(name)) << name;
  emitter.emit("engine ready", 1);
  emitter.emit("engine:error", std::string("\xff\xfe"));  // not UTF-8: cannot be serialised
  emitter.emit("tray:ingest", nullptr);
  // Three calls, one delivery: the first is dropped for its name, the second for its payload. A
  // null payload is valid and goes out as the JSON text null.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "tray:ingest");
  EXPECT_EQ(sent[0].second, "null");
}

TEST(AutoIngest, PayloadsAreWrittenInKeyByteOrder) {
  auto text = [](notify::WatchEvent e) {
    // ordered_json does not sort keys itself, so the dump shows the order in which the payload
    // delivers them.
    return nlohmann::ordered_json(auto_ingest_payload(e)).dump();
  };
  // The count is separate from the sample: five changes, three names.
  EXPECT_EQ(text(notify::WatchChanged{5, {"a.md", "b.md", "c.md"}}),
            R"({"count":5,"kind":"changed","sample":["a.md","b.md","c.md"]})");
  EXPECT_EQ(text(notify::WatchIngested{2, 7, 7, calendar::Milliseconds(1234)}),
            R"({"changed":2,"elapsed_ms":1234,"embedded":7,"indexed":7,"kind":"ingested"})");
  EXPECT_EQ(text(notify::WatchFailed{"Index error: locked"}),
            R"({"kind":"failed","message":"Index error: locked"})");
  // Each counter has a different number, so two swapped fields would show up in the text.
  EXPECT_EQ(text(notify::WatchInbox{.moved = 1,
                                    .converted = 2,
                                    .duplicates = 5,
                                    .pending = 3,
                                    .refused = 4,
                                    .interrupted = 6,
                                    .not_convertible = 7,
                                    .failed = 8,
                                    .refusals = {{".inbox-failed/scan.pdf", "no text", false}}}),
            R"({"converted":2,"duplicates":5,"failed":8,"interrupted":6,"kind":"inbox","moved":1,)"
            R"("not_convertible":7,"pending":3,"refusals":[{"file":".inbox-failed/scan.pdf",)"
            R"("interrupted":false,"reason":"no text"}],"refused":4})");
}

TEST(AutoIngest, TheConsumerLogsRecordsAndSendsUntilTheStreamCloses) {
  testing::DesktopHome home;
  auto state = home.state(home.ready_settings());
  auto events = std::make_shared<async::Channel<notify::WatchEvent>>();
  events->send(notify::WatchChanged{5, {"a.md", "b.md", "c.md"}});
  events->send(notify::WatchFailed{"Index error: locked"});
  events->close_sender();

  // Without an emitter: logged and recorded, nothing sent.
  auto handles = state->task_handles();
  // These handles are taken before a RecordingApp exists, which is why they carry no emitter.
  ASSERT_EQ(handles.emitter, nullptr);
  // Set by hand here, so that the check after the task proves that the task itself clears the flag
  // when it ends.
  handles.running->store(true);
  LogCapture log;
  // Runs on this thread and returns because the channel was filled and closed beforehand; with an
  // open channel it would wait for more events.
  auto_ingest_task(handles, events, {}, state.get());
  EXPECT_TRUE(log.contains("detected 5 note change(s): a.md, b.md, c.md"));
  // The failure's message stays out of the log but reaches the state, where it has replaced the
  // change event before it.
  EXPECT_FALSE(log.contains("Index error: locked"));
  EXPECT_EQ(state->last_auto_ingest()->dump(),
            R"({"kind":"failed","message":"Index error: locked"})");
  EXPECT_FALSE(state->auto_ingest_running());

  // With one: every event is sent, in order.
  testing::RecordingApp app(*state);
  auto more = std::make_shared<async::Channel<notify::WatchEvent>>();
  more->send(notify::WatchInbox{.moved = 1});
  more->send(notify::WatchIngested{1, 2, 2, calendar::Milliseconds(10)});
  more->close_sender();
  // The handles are fetched anew, as the earlier ones still hold the null emitter.
  auto_ingest_task(state->task_handles(), more, {}, state.get());
  auto sent = app.events_named("engine:autoingest");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].payload.starts_with(R"({"converted")"));
  EXPECT_TRUE(sent[1].payload.starts_with(R"({"changed")"));
}

TEST(Logging, FilterDirectives) {
  auto filter = parse_log_filter(kDefaultLogFilter);
  ASSERT_TRUE(filter);
  // A directive also covers the targets below its name; a target that matches none gets the
  // general level, here warn.
  EXPECT_EQ(filter_level(*filter, "quillmere_desktop_lib::tray"), spdlog::level::info);
  EXPECT_EQ(filter_level(*filter, "quillmere::engine"), spdlog::level::info);
  EXPECT_EQ(filter_level(*filter, "other"), spdlog::level::warn);
  auto custom = parse_log_filter("error, quillmere_desktop_lib::commands=debug");
  ASSERT_TRUE(custom);
  // The longer target wins for commands, while its parent falls back to the bare "error". The
  // space after the comma does no harm.
  EXPECT_EQ(filter_level(*custom, "quillmere_desktop_lib::commands"), spdlog::level::debug);
  EXPECT_EQ(filter_level(*custom, "quillmere_desktop_lib"), spdlog::level::err);
  // One bad directive voids the whole text, as the last case shows: its "info" is valid, yet no
  // filter results.
  for (auto bad : {"", "loud", "x=", "=info", "info,quillmere=verbose"})
    EXPECT_FALSE(parse_log_filter(bad)) << bad;
}

TEST(Logging, RotationKeepsOnePredecessorAboveTwoMebibytes) {
  testing::TempDir dir;
  auto log = dir / "app.log";
  auto predecessor = dir / "app.log.1";
  // The temporary stream closes at the end of the statement, so the full size is on disk before
  // rotate_log looks at it.
  auto write_bytes = [](const std::filesystem::path& path, size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  };
  // The limit itself is still allowed; one byte more, as below, triggers the rotation.
  write_bytes(log, kLogRotateBytes);
  rotate_log(log);
  EXPECT_TRUE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(predecessor));
  // An older predecessor of 3 bytes is put in place to prove that rotation replaces it: afterwards
  // the file has the size of the rotated log.
  write_bytes(predecessor, 3);
  write_bytes(log, kLogRotateBytes + 1);
  rotate_log(log);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(std::filesystem::file_size(predecessor), kLogRotateBytes + 1);
  rotate_log(log);  // no file: nothing happens
}

TEST(Logging, CrashLinesShortenTheHomeFolderInTheLocationOnly) {
  // The lookup is passed in, so the result does not depend on the real environment of the machine.
  auto env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/lin";
    if (name == "PACKAGE_CACHE_HOME") return "/opt/cache";
    return std::nullopt;
  };
  // The same folder appears twice: it stays as it is in the message and becomes ~ in the location.
  EXPECT_EQ(panic_line("bad /home/lin thing", "/home/lin/src/a.cpp", 12, env),
            "[PANIC] bad /home/lin thing at ~/src/a.cpp:12\n");
  EXPECT_EQ(panic_line("panic", "/opt/cache/dep/b.hpp", 3, env),
            "[PANIC] panic at $PACKAGE_CACHE_HOME/dep/b.hpp:3\n");
}

TEST(AppContext, MainWindowAndPermissionTable) {
  auto context = build_app_context();
  EXPECT_EQ(context.main_window.title, "Quillmere");
  EXPECT_EQ(context.main_window.width, 1320);
  EXPECT_EQ(context.main_window.min_height, 600);
  EXPECT_TRUE(context.content_security_policy.starts_with("default-src 'self' ipc:;"));
  EXPECT_NE(context.content_security_policy.find("script-src 'self'"), std::string::npos);
  ASSERT_EQ(context.bridge_scripts.size(), 2u);
  EXPECT_STREQ(context.bridge_scripts.back()->path, "/bridge.js");

  std::set<std::string> commands;
  for (const auto& grant : context.permissions)
    commands.insert(grant.facility + ":" + grant.command);
  // The set merges duplicates, so this counts distinct facility and command pairs; granting or
  // withdrawing one has to change the number.
  EXPECT_EQ(commands.size(), 100u);

  for (auto [facility, command] : std::initializer_list<std::pair<const char*, const char*>>{
           {"event", "listen"},
           {"window", "start_dragging"},
           {"window", "internal_toggle_maximize"},
           {"window", "title"},
           {"dialog", "open"},
           {"updater", "check"}})
    EXPECT_TRUE(shell_call_allowed(context, "main", facility, command)) << command;
  // Grants go by command, not by facility: the page may read the window title but not set it, and
  // may show the open dialog but not the save dialog.
  for (auto [facility, command] :
       std::initializer_list<std::pair<const char*, const char*>>{{"window", "set_title"},
                                                                  {"window", "minimize"},
                                                                  {"window", "close"},
                                                                  {"window", "hide"},
                                                                  {"window", "set_focus"},
                                                                  {"dialog", "message"},
                                                                  {"dialog", "save"},
                                                                  {"opener", "open_path"},
                                                                  {"global-shortcut", "register"}})
    EXPECT_FALSE(shell_call_allowed(context, "main", facility, command)) << command;
  // The same call passes for "main" above, so the window's label counts too.
  EXPECT_FALSE(shell_call_allowed(context, "other", "event", "listen"));

  EXPECT_TRUE(url_in_scope(context, "obsidian://open?file=a.md"));
  EXPECT_TRUE(url_in_scope(context, "https://example.org/x"));
  // The scheme decides here: example.org is in scope with https and out of scope with http.
  for (auto url : {"http://example.org", "mailto:a@b.c", "tel:123", "file:///etc/passwd"})
    EXPECT_FALSE(url_in_scope(context, url)) << url;

  using Split = std::optional<std::pair<std::string, std::string>>;
  // The facility stands between "plugin:" and the bar, the command after it. A name without that
  // form is no shell call and gives nullopt.
  EXPECT_EQ(split_shell_call("plugin:window|set_title"), Split({"window", "set_title"}));
  EXPECT_EQ(split_shell_call("app_status"), std::nullopt);
}

// Two starts of one user agree on the guard's folder whether or not they were given
// XDG_RUNTIME_DIR, as long as the user's runtime folder exists.
TEST(SingleInstance, WithoutTheRuntimeVariableTheUsersOwnRuntimeFolderIsUsed) {
  quillmere::testing::TempDir dir;
  // Takes the place of the system's folder of per-user runtime folders, each named by its numeric
  // user id.
  const auto runtime_root = dir / "run-user";
  const auto own = runtime_root / std::to_string(::getuid());
  // The mode of a new folder depends on the umask, so it is set to 0700 explicitly for the privacy
  // check.
  std::filesystem::create_directories(own);
  ::chmod(own.c_str(), 0700);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // The text is copied because setenv may invalidate the pointer from getenv; afterwards the
  // pointer only tells whether the variable was set.
  const std::string kept = saved ? saved : "";

  ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
  EXPECT_EQ(instance_folder(dir / "home", runtime_root), own);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instance_folder(dir / "home", runtime_root), own);
  // A folder others may enter is not a private runtime folder; nor is a missing one.
  ::chmod(own.c_str(), 0755);
  // With no usable runtime folder the first argument is the fallback.
  EXPECT_EQ(instance_folder(dir / "home", runtime_root), dir / "home");
  EXPECT_EQ(instance_folder(dir / "home", dir / "nowhere"), dir / "home");

  // If the variable was not set at the start, the unsetenv above has already restored that.
  if (saved) ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
}

TEST(GlobalShortcut, CombinationTexts) {
  // Modifiers become bracketed names and the key follows: Space and K are lowered, F5 keeps its
  // capital.
  EXPECT_EQ(parse_shortcut("Ctrl+Shift+Space"), "<Control><Shift>space");
  EXPECT_EQ(parse_shortcut("Alt + F5"), "<Alt>F5");
  EXPECT_EQ(parse_shortcut("CommandOrControl+K"), "<Control>k");
  // Exactly one known key is required, and it must come last. "Ctrl++" fails as well, since plus
  // is the separator and cannot be the key.
  for (auto bad : {"Ctrl+", "Ctrl+Shift", "Space+Ctrl", "Ctrl+Foo", "A+B", "Ctrl++"})
    EXPECT_FALSE(parse_shortcut(bad)) << bad;
}

}  // namespace
}  // namespace quillmere::desktop
