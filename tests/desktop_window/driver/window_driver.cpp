// The desktop window driven through its own page: the real GTK window, WebKit, the page's
// bridge and the command dispatcher, with the application's real engine over a small vault,
// the fake language-model service and a loopback release manifest. Every call goes through
// `window.quillmere` in the page, exactly as the page's own code makes it; events are
// recorded by listeners added to that bridge.
//
//   window_driver OUTPUT_DIR     (under an X server and a session bus; ctest uses with_display.sh)
//
// The checks run as one GoogleTest suite on a thread beside the window's main loop, in the
// order they are written; the exit code is the suite's.
#include <gtk/gtk.h>
#include <httplib.h>
#include <sodium.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "commands/updater.hpp"
#include "shell.hpp"
#include "support/eventually.hpp"
#include "support/fake_llm_server.hpp"
#include "support/temp_dir.hpp"
#include "theme.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace quillmere;
namespace qt = quillmere::testing;
using ::testing::HasSubstr;

namespace {

// The answer the fake language model streams for a question, told apart by its first word.
std::vector<std::string> fragments_for(const std::string& request_body) {
  // The whole request body is searched, and the match is case-sensitive. A request without BETA
  // gets the Alpha answer, so ALPHA in a question is only a label for the reader.
  std::string tag = request_body.find("BETA") != std::string::npos ? "Beta" : "Alpha";
  // The tests compare the joined fragments character by character, so the trailing spaces of the
  // first two count. The [S1] and [S2] markers are what the page later shows as citations.
  return {tag + " one: water tomatoes deeply [S1]. ", tag + " two: twice a week. ",
          tag + " three: mulch keeps the soil moist [S2]."};
}

// A loopback release manifest naming a newer version; the key is made for this run.
class ReleaseManifest {
 public:
  ReleaseManifest() {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // The key text is built from 2 bytes of algorithm tag, 8 bytes of key id and the 32 key bytes,
    // 42 in all. The explicit length matters because a key may contain zero bytes, at which a C
    // string would end.
    std::string raw = "Ed" + std::string("qmwindow") + std::string(reinterpret_cast<char*>(pk), 32);
    public_key_.resize(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(public_key_.data(), public_key_.size(),
                      reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // sodium's encoded length includes the closing NUL, which must not stay in the string. For the
    // 42 raw bytes the buffer is 57 characters, and 56 remain.
    public_key_.resize(public_key_.size() - 1);
    server_.Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
      json manifest = {
          {"version", "9.1.0"},
          {"notes", "Window release"},
          {"pub_date", "2026-02-01T08:00:00Z"},
          {"platforms",
           {{"linux-x86_64", {{"url", "http://127.0.0.1:9/package"}, {"signature", "unused"}}}}}};
      res.set_content(manifest.dump(), "application/json");
    });
    // The port is taken here and not on the thread, so endpoint() already gives the right address
    // when the constructor returns. Only the blocking accept loop moves to the thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ReleaseManifest() {
    // stop() makes listen_after_bind() return, so the join can finish. Without the join,
    // destroying a thread that is still joinable would end the process.
    server_.stop();
    thread_.join();
  }
  std::string endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/latest.json";
  }
  const std::string& public_key() const { return public_key_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::string public_key_;
};

// The home folder of the run: a finished onboarding over a small vault, the generated
// embedding model in the data folder, the fake language model; a desktop file that stands in
// for the user's default applications and writes what it is asked to open into a file.
struct World {
  // While set, each streamed answer waits until a second question reaches the language
  // model, so that two questions are certainly answered at the same time.
  std::atomic<bool> pair_streams{false};
  // Guards `streams_started`. The condition variable gives the mutex up while one answer waits,
  // which is what lets the second request in to raise the count.
  std::mutex pair_mutex;
  std::condition_variable pair_arrived;
  // Counts streamed requests only while `pair_streams` is set. An even count means that each
  // question has its partner.
  int streams_started = 0;

  // Members are destroyed in reverse order, so the two servers below are gone before the temporary
  // folder that is declared first.
  qt::TempDir dir;
  qt::FakeLlmServer llm;
  ReleaseManifest release;
  fs::path out_dir;

  fs::path home() const { return dir / "home"; }
  fs::path vault() const { return dir / "vault"; }
  fs::path opened_log() const { return dir / "opened.txt"; }

  // Everything the application finds at its start is laid out here: folders, settings, environment
  // and update source. The constructor therefore has to finish before desktop::run() is called.
  explicit World(fs::path out) : out_dir(std::move(out)) {
    llm.set_responder([this](const qt::RecordedRequest& request) {
      auto fragments = fragments_for(request.body);
      if (request.json().value("stream", false) && pair_streams) {
        std::unique_lock lock(pair_mutex);
        ++streams_started;
        pair_arrived.notify_all();
        // The first request raises the count to 1 and waits; the second makes it 2, wakes the
        // first and passes straight through. The 60 s limit lets an answer go out alone if no
        // partner arrives, so the server is not stuck for good.
        pair_arrived.wait_for(lock, 60s, [this] { return streams_started % 2 == 0; });
      }
      if (!request.json().value("stream", false)) {
        // A request that does not ask for a stream gets the same text in one piece, so both kinds
        // of reply carry the same answer.
        std::string whole;
        for (const auto& f : fragments) whole += f;
        return qt::FakeLlmReply::openai_text(whole);
      }
      auto reply = qt::FakeLlmReply::openai_stream(fragments);
      reply.chunk_delay = 60ms;  // two questions at once overlap
      return reply;
    });
    qt::write_file(vault() / "garden/tomatoes.md",
                   "# Tomatoes\n\nWater tomatoes deeply twice a week. Tomatoes need full sun "
                   "and warm soil.\n");
    qt::write_file(vault() / "garden/mulch.md",
                   "# Mulch\n\nMulch keeps the soil moist and cool around tomatoes and "
                   "peppers in summer.\n");
    qt::write_file(vault() / "notes/向量库.md",
                   "# 向量库选型\n\n我之前认为向量库选型要先看数据规模，再看是否需要混合检索。\n");
    fs::create_directories(home() / "data/models");
    // Each model folder is linked on its own, so `data/models` stays a real folder of this run and
    // other entries of the test folder are left out.
    for (const auto& entry : fs::directory_iterator(QUILLMERE_TEST_MODELS_DIR))
      if (entry.path().filename().string().starts_with("models--"))
        fs::create_directory_symlink(entry.path(),
                                     home() / "data/models" / entry.path().filename());
    // Onboarding is marked as done so that the page can go straight to its main view. Automatic
    // ingest is off because the tests count documents and events of the ingests they start
    // themselves.
    json settings = {{"vault_path", vault().string()}, {"onboarding_done", true},
                     {"auto_ingest", false},           {"llm_base_url", llm.base_url() + "/v1"},
                     {"llm_model", "fake-model"},      {"global_shortcut", ""}};
    qt::write_file(home() / "config.json", settings.dump(2));

    // The line is unescaped twice before the shell sees it: the desktop entry turns `%%` into `%`
    // and a double backslash into one. The shell then runs printf with `%s\n`; `opener` becomes $0
    // and the opened target, from %u, becomes $1.
    std::string exec =
        "/bin/sh -c 'printf \"%%s\\\\n\" \"$1\" >> " + opened_log().string() + "' opener %u";
    qt::write_file(dir / "xdg-data/applications/quillmere-test-opener.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + exec +
                       "\nMimeType=text/markdown;text/plain;inode/directory;"
                       "x-scheme-handler/obsidian;\nNoDisplay=true\n");
    // Markdown, plain text, folders and obsidian links all go to the logging opener, so a launch
    // during the tests ends up as a line in opened.txt and starts no real program.
    qt::write_file(dir / "xdg-config/mimeapps.list",
                   "[Default Applications]\ntext/markdown=quillmere-test-opener.desktop\n"
                   "text/plain=quillmere-test-opener.desktop\n"
                   "inode/directory=quillmere-test-opener.desktop\n"
                   "x-scheme-handler/obsidian=quillmere-test-opener.desktop\n");
    setenv("QUILLMERE_HOME", home().c_str(), 1);
    // GLib reads the XDG folders once and keeps them, so both variables must be set before GTK
    // starts. Otherwise the test opener would not be found among the user's applications.
    setenv("XDG_DATA_HOME", (dir / "xdg-data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "xdg-config").c_str(), 1);
    setenv("QUILLMERE_LOG", "info,quillmere_desktop_lib=debug", 1);
    // Keeps GTK from starting its accessibility bridge, which would look for a service on the
    // session bus.
    setenv("NO_AT_BRIDGE", "1", 1);

    desktop::commands::UpdaterSettings updates;
    updates.endpoint = release.endpoint();
    updates.public_key = release.public_key();
    // Points the update check at the loopback manifest and at the key generated for it, so the run
    // does not depend on a real release.
    desktop::commands::use_updater_settings(updates);
  }
};

// Both pointers are set before the suite's thread is started and are not reassigned afterwards, so
// the tests read them without a lock. Neither owns its object.
World* g_world = nullptr;
desktop::Shell* g_shell = nullptr;

// Queues a task for the main loop and returns at once. GLib takes only a C function and one
// pointer, so the task is moved to the heap and the idle callback becomes its owner.
void on_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add(
      [](gpointer data) -> gboolean {
        // Takes the task back into an owner, so it is freed after running. Returning
        // G_SOURCE_REMOVE is needed for the same reason: a second call would use a deleted task.
        std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
        (*task)();
        return G_SOURCE_REMOVE;
      },
      boxed);
}

// Runs a task on the main loop and blocks until its value is there. It must be called from another
// thread: on the main thread it would wait for a loop that it is itself holding up. GTK and GDK
// may only be touched from the main thread, so the tests read widgets through here.
template <class T>
T on_main_and_wait(std::function<T()> task) {
  // The promise is shared because std::function has to be copyable and a promise is not.
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  on_main([promise, task = std::move(task)] { promise->set_value(task()); });
  return result.get();
}

// Runs an async function body in the page (the variable `input` holds `input`'s JSON text)
// and returns the JSON value it settles with; a failure or a page that never answers fails
// the test and gives null.
json page(const std::string& body, const json& input = nullptr) {
  // Shared with the callback, so a script that settles after the time limit still finds a live
  // promise to fill, although nobody reads it any more.
  auto settled = std::make_shared<std::promise<Result<std::string>>>();
  auto result = settled->get_future();
  g_shell->run_in_page(body, input.dump(),
                       [settled](Result<std::string> r) { settled->set_value(r); });
  // The limit is longer than the deadlines inside the scripts, such as the 150 s of the
  // quick-ingest test, so such a script can return its own counts before this gives up on it.
  if (result.wait_for(180s) != std::future_status::ready) {
    ADD_FAILURE() << "the page did not settle the script within 180 s";
    return nullptr;
  }
  auto text = result.get();
  if (!text) {
    ADD_FAILURE() << "page script failed: " << text.error().to_string();
    return nullptr;
  }
  return json::parse(*text);
}

// The page's event listeners of this run: every event of the application, in arrival order.
const char* const kInstallRecorder = R"(
  if (!window.__recorded) {
    window.__recorded = [];
    for (const name of ['engine:progress', 'llm:delta', 'engine:ready', 'engine:error',
                        'engine:autoingest', 'tray:ingest'])
      window.quillmere.listen(name, (payload) => window.__recorded.push([name, payload]));
  }
  return true;)";

// One call through the page's bridge: {ok, value | error, seen} where `seen` is the number of
// events recorded when the reply arrived.
const char* const kInvoke = R"(
  const call = JSON.parse(input);
  try {
    const value = await window.quillmere.invoke(call.command, call.args);
    return { ok: true, value: value === undefined ? null : value, seen: window.__recorded.length };
  } catch (e) {
    return { ok: false, error: (e && e.message !== undefined) ? e.message : String(e),
             seen: window.__recorded.length };
  })";

// A refused command is an ordinary reply here, with `ok` false and the error text. Tests that need
// `seen`, or that expect a failure without caring about its words, call this directly.
json invoke(const std::string& command, const json& args = json::object()) {
  return page(kInvoke, {{"command", command}, {"args", args}});
}

// For calls that must succeed. The default for `ok` is false, so a reply without that field fails
// the test as well.
json value_of(const std::string& command, const json& args = json::object()) {
  json reply = invoke(command, args);
  EXPECT_EQ(reply.value("ok", false), true) << command << ": " << reply.dump();
  return reply.value("value", json());
}

// The counterpart of value_of(): the command must be refused. Here the default for `ok` is true,
// so a reply without the field is not mistaken for a refusal.
std::string error_of(const std::string& command, const json& args = json::object()) {
  json reply = invoke(command, args);
  EXPECT_EQ(reply.value("ok", true), false) << command << " was not refused: " << reply.dump();
  return reply.value("error", std::string());
}

// Without a name this gives the full list of [name, payload] pairs; with a name, only the payloads
// of that event, still in arrival order.
json recorded(const std::string& name = "") {
  json all = page("return window.__recorded;");
  if (name.empty() || !all.is_array()) return all;
  json some = json::array();
  for (const auto& entry : all)
    if (entry[0] == name) some.push_back(entry[1]);
  return some;
}

// Empties the list while the listeners stay registered, so `seen` in the next replies counts from
// zero.
void clear_recorded() {
  page("window.__recorded.length = 0; return true;");
}

// Waits for `condition` (a script expression) to hold in the page.
bool page_until(const std::string& condition, std::chrono::seconds limit = 120s) {
  // The double negation turns the result into a plain boolean, so a condition may also end in an
  // element or null. Each poll is a full page() call, and a script error in it fails the test
  // instead of counting as not yet.
  return qt::eventually([&] { return page("return !!(" + condition + ");") == true; }, limit,
                        200ms);
}

bool file_until(const fs::path& path, const std::string& text, std::chrono::seconds limit = 30s) {
  return qt::eventually(
      [&] {
        // With an error code, exists() reports a missing or unreadable path as false instead of
        // throwing, and the poll simply goes on. The file is written by another process, so it may
        // appear late.
        std::error_code ec;
        return fs::exists(path, ec) && qt::read_file(path).find(text) != std::string::npos;
      },
      limit, 100ms);
}

// The window as a person sees it, saved into the build folder under `name`.
bool save_window_shot(const std::string& name) {
  // The picture is taken on the main thread because it reads the GDK window. False comes back when
  // the widget has no window yet, when nothing could be captured, or when the file could not be
  // written.
  return on_main_and_wait<bool>([name] {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(g_shell->main_window()));
    if (!window) return false;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                 gdk_window_get_height(window));
    if (!shot) return false;
    auto path = g_world->out_dir / name;
    bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    // gdk_pixbuf_get_from_window() hands over a new reference, which has to be released whether or
    // not the save succeeded.
    g_object_unref(shot);
    return ok;
  });
}

// Has to run first: it installs the event recorder that kInvoke reads for `seen`, so each later
// call through invoke() depends on it. It also waits for the main view, which the tests that click
// on the page need.
TEST(Window, PageReachesItsMainViewAndTheBridgeAnswers) {
  ASSERT_EQ(page(kInstallRecorder), true);
  ASSERT_TRUE(page_until("document.documentElement.getAttribute('data-view') === 'main'"))
      << "the page never showed its main view";
  json status = value_of("app_status");
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["ready"], true);
  EXPECT_EQ(status["vault_path"], g_world->vault().string());
  EXPECT_EQ(status["llm_configured"], true);
  EXPECT_EQ(status["ingest_running"], false);
}

// Four kinds of refusal have their own wording: a window call and a plugin command without
// permission, a command that does not exist, and a known command that lacks an argument.
TEST(Window, CallsOutsideThePermissionTableAreRefusedWhereTheyArrive) {
  json refused = page(R"(
    try { await window.quillmere.setTitle('Changed by the page'); return { ok: true }; }
    catch (e) { return { ok: false, error: (e && e.message !== undefined) ? e.message : String(e) }; })");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "window.set_title not allowed on window \"main\"");
  // The title is read from GTK and not from the page, which proves that the refused call changed
  // nothing in the real window.
  std::string title = on_main_and_wait<std::string>(
      [] { return std::string(gtk_window_get_title(g_shell->main_window())); });
  EXPECT_EQ(title, "Quillmere");
  EXPECT_EQ(error_of("plugin:dialog|message", {{"message", "hi"}}),
            "dialog.message not allowed on window \"main\"");
  EXPECT_EQ(error_of("shell_exec", {{"cmd", "/bin/true"}}), "command shell_exec not found");
  EXPECT_EQ(error_of("preflight"),
            "invalid args `vaultPath` for command `preflight`: command preflight missing required "
            "key vaultPath");
}

TEST(Window, StatusPreflightAppInfoAndDoctor) {
  json ok = value_of("preflight", {{"vaultPath", g_world->vault().string()}});
  EXPECT_EQ(ok["vault_is_dir"], true) << ok.dump();
  // The three notes written by World: two under garden and one under notes.
  EXPECT_EQ(ok["file_count"], 3) << ok.dump();
  EXPECT_EQ(ok["model_present"], true) << ok.dump();
  // A folder that does not exist is a normal answer, with `vault_exists` false and no files, and
  // not a failed command.
  json missing = value_of("preflight", {{"vaultPath", (g_world->dir / "nowhere").string()}});
  EXPECT_EQ(missing["vault_exists"], false) << missing.dump();
  EXPECT_EQ(missing["file_count"], 0) << missing.dump();

  json info = value_of("app_info");
  EXPECT_EQ(info["name"], "Quillmere");
  EXPECT_THAT(info["shell_version"].get<std::string>(), HasSubstr("WebKitGTK"));
  EXPECT_EQ(info["updater_endpoint"], g_world->release.endpoint()) << info.dump();

  json doctor = value_of("doctor");
  EXPECT_TRUE(doctor.is_object()) << doctor.dump();
}

TEST(Window, SettingsAreReadAndSavedAndTheEngineReopens) {
  json view = value_of("get_settings");
  ASSERT_TRUE(view.is_object());
  EXPECT_EQ(view["settings"]["vault_path"], g_world->vault().string());
  EXPECT_EQ(view["llm_api_key_set"], false);
  // The test's session bus has no keyring unless the machine installs one.
  if (!view["llm_api_key_error"].is_null()) {
    EXPECT_THAT(view["llm_api_key_error"].get<std::string>(),
                ::testing::StartsWith("Config error: the credential store is unavailable: "));
  }
  EXPECT_EQ(view["paths"]["config_file"], (g_world->home() / "config.json").string());

  // The complete settings object is sent back with one field changed. The new value is then looked
  // for both in the file and through the command, and it stays in force for the tests that follow.
  json settings = view["settings"];
  settings["prefer_opinion"] = false;
  json saved = value_of("save_settings", {{"settings", settings}});
  // The reply already describes the engine after the save, so `ready` here means that it was
  // opened again with the new settings.
  EXPECT_EQ(saved["ready"], true) << saved.dump();
  json on_disk = json::parse(qt::read_file(g_world->home() / "config.json"));
  EXPECT_EQ(on_disk["prefer_opinion"], false);
  EXPECT_EQ(value_of("get_settings")["settings"]["prefer_opinion"], false);
}

// Choosing a model that is not installed is refused in the window itself, which keeps its
// engine; a path cut by a NUL is refused before anything walks it.
TEST(Window, AnUninstalledModelOrANulPathLeavesTheWindowWorking) {
  // The length 3 is needed to keep the bytes NUL, slash and x; built from the bare literal, the
  // string would end at the NUL and be empty.
  const std::string cut = g_world->vault().string() + std::string("\0/x", 3);
  EXPECT_THAT(error_of("preflight", {{"vaultPath", cut}}),
              ::testing::StartsWith("invalid args `vaultPath` for command `preflight`: the path "
                                    "contains the control character U+0000"));
  // Kept to compare the whole file afterwards: a refused choice must not change a single byte of
  // the saved settings.
  const std::string before = qt::read_file(g_world->home() / "config.json");

  page("document.getElementById('btnSettings').click(); return true;");
  // The option has to exist before the script selects it, because giving a select element a value
  // that it does not offer leaves nothing selected.
  ASSERT_TRUE(
      page_until("!document.getElementById('dlgSettings').hidden && "
                 "document.querySelector('#setEmb option[value=\"bge-m3\"]')"));
  // Setting the value from a script fires no event, so the change event is sent by hand, as a
  // user's choice would send it, before the save button is clicked.
  page(R"(
    const choice = document.getElementById('setEmb');
    choice.value = 'bge-m3';
    choice.dispatchEvent(new Event('change', { bubbles: true }));
    document.getElementById('setSave').click();
    return true;)");
  ASSERT_TRUE(
      page_until("document.getElementById('hint').textContent.includes('bge-m3 is not "
                 "installed')"))
      << page("return document.getElementById('hint').textContent;").dump();
  EXPECT_THAT(page("return document.getElementById('hint').textContent;").get<std::string>(),
              HasSubstr("models--BAAI--bge-m3"));
  EXPECT_EQ(qt::read_file(g_world->home() / "config.json"), before);
  EXPECT_EQ(value_of("app_status")["ready"], true);

  bool saved = save_window_shot("desktop-window-uninstalled-model.png");
  EXPECT_TRUE(saved) << "no screenshot of the refused model";
  // The dialog stays open after the refusal, so it is closed here to give the later tests the
  // plain main view.
  page("document.querySelector('[data-close=\"dlgSettings\"]').click(); return true;");
  EXPECT_TRUE(page_until("document.getElementById('dlgSettings').hidden"));
}

TEST(Window, TheWindowAndTheAboutPaneShowTheApplicationsOwnIcon) {
  bool has_icon =
      on_main_and_wait<bool>([] { return gtk_window_get_icon(g_shell->main_window()) != nullptr; });
  EXPECT_TRUE(has_icon) << "the window has no icon";
  // Finding the element or its style rule would not prove that a picture is there. The script
  // takes the address out of the computed background, loads it and decodes it; a width of 0 stands
  // for an image that could not be decoded.
  json shown = page(R"js(
    const mark = document.querySelector('.about-head .about-icon');
    if (!mark) return { found: false };
    const url = /url\("?([^")]+)"?\)/.exec(getComputedStyle(mark).backgroundImage);
    if (!url) return { found: true, url: null };
    const img = new Image();
    img.src = url[1];
    try { await img.decode(); } catch (e) { return { found: true, url: url[1], width: 0 }; }
    return { found: true, url: url[1], width: img.naturalWidth };)js");
  EXPECT_THAT(shown.value("url", std::string()), HasSubstr("icon.svg")) << shown.dump();
  EXPECT_GT(shown.value("width", 0), 0) << "the About pane shows no icon: " << shown.dump();
}

TEST(Window, IngestReportsItsProgressBeforeItsReply) {
  clear_recorded();
  // Uses invoke() and not value_of(), because the test needs `seen` beside the value. If an event
  // came after the reply, the list read later would be longer than `seen`.
  json reply = invoke("ingest");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"]["indexed"], 3) << reply.dump();
  json progress = recorded("engine:progress");
  ASSERT_FALSE(progress.empty());
  // Every progress event was delivered to the page before the ingest's reply.
  EXPECT_EQ(reply["seen"].get<size_t>(), recorded().size());
  for (const auto& event : progress) {
    for (const char* key : {"phase", "message", "done", "total"})
      EXPECT_TRUE(event.contains(key)) << event.dump();
  }
  EXPECT_EQ(value_of("app_status")["documents"], 3);
}

// Ingests asked for as fast as a user can click, several at once: every reply and every
// progress event crosses into the page, and the window must keep running and answering.
TEST(Window, ThousandsOfQuickIngestsLeaveTheWindowAnswering) {
  // A shell that answered in a script context of its own corrupted the heap within 600 to 900
  // such rounds.
  const int batches = 2500;
  // Each round sends three ingests and one status call together and waits for all four. Failures
  // are caught for each call, so one of them does not end the loop, and only the first five texts
  // are returned. The 150 s deadline lies below the 180 s of page(), so a slow run still reports
  // how far it came.
  json run = page(R"(
    const deadline = Date.now() + 150000;
    const counts = { batches: 0, ingests: 0, statuses: 0 };
    const failures = [];
    const failed = (e) => { failures.push((e && e.message !== undefined) ? e.message : String(e)); };
    while (counts.batches < JSON.parse(input) && Date.now() < deadline) {
      const batch = [];
      for (let i = 0; i < 3; i++)
        batch.push(window.quillmere.invoke('ingest').then(
          (value) => { if (value && value.indexed !== undefined) counts.ingests++; }, failed));
      batch.push(window.quillmere.invoke('app_status').then(
        (value) => { if (value && value.ready === true) counts.statuses++; }, failed));
      await Promise.all(batch);
      counts.batches++;
    }
    return { ...counts, failed: failures.length, failures: failures.slice(0, 5) };)",
                  batches);
  // Fewer rounds than asked for means the deadline ended the loop. A complete run gives 2500
  // rounds, 7500 ingests and 2500 status replies.
  EXPECT_EQ(run["batches"], batches)
      << "the calls did not finish within their time: " << run.dump();
  EXPECT_EQ(run["failed"], 0) << run.dump();
  EXPECT_EQ(run["ingests"], 3 * batches) << run.dump();
  EXPECT_EQ(run["statuses"], batches) << run.dump();
  json status = value_of("app_status");
  EXPECT_EQ(status["ready"], true) << status.dump();
  EXPECT_EQ(status["ingest_running"], false) << status.dump();
  // Thousands of ingests over unchanged notes must leave three documents, not add them again.
  EXPECT_EQ(status["documents"], 3) << status.dump();
}

TEST(Window, AskStreamsItsAnswerIntoASession) {
  json session = value_of("sessions_create", {{"title", "Window session"}});
  std::string id = session.value("session_id", std::string());
  ASSERT_FALSE(id.empty()) << session.dump();
  clear_recorded();
  // No stream is named in this call, so each fragment arrives as a plain string. In the test with
  // two questions the fragments are objects that carry a `stream_id`.
  json reply = invoke(
      "ask", {{"question", "ALPHA how often should I water the tomatoes?"}, {"sessionId", id}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  std::string streamed;
  for (const auto& delta : recorded("llm:delta")) streamed += delta.get<std::string>();
  EXPECT_EQ(streamed,
            "Alpha one: water tomatoes deeply [S1]. Alpha two: twice a week. Alpha "
            "three: mulch keeps the soil moist [S2].");
  EXPECT_EQ(reply["seen"].get<size_t>(), recorded().size()) << "a fragment came after the reply";
  EXPECT_THAT(reply["value"]["answer"].get<std::string>(), HasSubstr("Alpha two"));
  EXPECT_FALSE(reply["value"]["sources"].empty()) << reply.dump();

  json stored = value_of("sessions_get", {{"sessionId", id}});
  // One exchange is stored as two messages, the question first and then the answer.
  ASSERT_EQ(stored["messages"].size(), 2u) << stored.dump();
  EXPECT_EQ(stored["messages"][0]["role"], "user");
  EXPECT_THAT(stored["messages"][1]["content"].get<std::string>(), HasSubstr("Alpha one"));
  json listed = value_of("sessions_list");
  ASSERT_TRUE(listed.is_array());
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                          [&](const json& s) { return s["session_id"] == id; }));
  EXPECT_EQ(value_of("sessions_delete", {{"sessionId", id}}), true);
  // Reading the session again must fail, which shows that the delete removed it and did not merely
  // answer true.
  EXPECT_FALSE(invoke("sessions_get", {{"sessionId", id}})["ok"].get<bool>());
}

TEST(Window, TwoQuestionsAtOnceKeepTheirOwnStreamsAndAnswers) {
  std::string first = value_of("sessions_create", {{"title", "first"}})["session_id"];
  std::string second = value_of("sessions_create", {{"title", "second"}})["session_id"];
  clear_recorded();
  // Makes the language model hold each answer until both questions have arrived. It is set for
  // this test alone, since a single streamed question would otherwise wait out the full 60 s.
  g_world->pair_streams = true;
  // Each question names its stream; every fragment comes tagged with its question's name.
  json both = page(R"(
    const q = JSON.parse(input);
    const ask = (question, sessionId, streamId) =>
      window.quillmere.invoke('ask', { question, sessionId, streamId })
        .then((value) => ({ value, seen: window.__recorded.slice() }));
    return await Promise.all([ask('ALPHA water tomatoes?', q.first, 'stream-a'),
                              ask('BETA water tomatoes?', q.second, 'stream-b')]);)",
                   {{"first", first}, {"second", second}});
  g_world->pair_streams = false;
  ASSERT_TRUE(both.is_array() && both.size() == 2) << both.dump();
  const char* tags[] = {"Alpha", "Beta"};
  const char* streams[] = {"stream-a", "stream-b"};
  json all = recorded("llm:delta");
  // Joins the text of one stream and skips the fragments of others. The type check passes over
  // plain strings, which carry no stream name.
  auto text_of = [](const json& events, const std::string& stream) {
    std::string text;
    for (const auto& delta : events)
      if (delta.is_object() && delta["stream_id"] == stream) text += delta["text"];
    return text;
  };
  for (int i = 0; i < 2; ++i) {
    // For i = 0 the own tag is Alpha and the other one Beta; for i = 1 they change places. An
    // answer that contains the other tag would mean that the two streams were mixed.
    std::string tag = tags[i], other = tags[1 - i];
    std::string answer = both[i]["value"]["answer"];
    EXPECT_THAT(answer, HasSubstr(tag + " three"));
    EXPECT_EQ(answer.find(other), std::string::npos) << answer;
    // Its own fragments arrive in order under its name, all of them before its reply.
    json seen = json::array();
    // `seen` is the copy of the events made when this question's reply arrived. Its text must
    // equal the text collected at the end, so no fragment of this stream may come after its reply.
    for (const auto& e : both[i]["seen"])
      if (e[0] == "llm:delta") seen.push_back(e[1]);
    std::string own = text_of(all, streams[i]);
    EXPECT_EQ(own, tag + " one: water tomatoes deeply [S1]. " + tag + " two: twice a week. " + tag +
                       " three: mulch keeps the soil moist [S2].");
    EXPECT_EQ(text_of(seen, streams[i]), own);
  }
  // Two answers of three fragments each. A higher number would mean fragments delivered twice or
  // under another name, which text_of() would leave out.
  EXPECT_EQ(all.size(), 6u) << all.dump();
  json one = value_of("sessions_get", {{"sessionId", first}});
  json two = value_of("sessions_get", {{"sessionId", second}});
  ASSERT_EQ(one["messages"].size(), 2u);
  ASSERT_EQ(two["messages"].size(), 2u);
  EXPECT_THAT(one["messages"][1]["content"].get<std::string>(), HasSubstr("Alpha"));
  EXPECT_THAT(two["messages"][1]["content"].get<std::string>(), HasSubstr("Beta"));
}

TEST(Window, OpenersLaunchOnlyWhatASourceCanBe) {
  fs::path note = g_world->vault() / "garden/tomatoes.md";
  struct Refused {
    const char* uri;
    const char* start;
  };
  // The cases are a script address, a network share, an absolute path outside the vault and a
  // relative path that climbs out of it. Each must be refused by open_source itself, with the same
  // start of the message.
  for (const Refused& c : std::initializer_list<Refused>{
           {"javascript:alert(1)", "open failed: refused"},
           {"smb://server/share/x.md", "open failed: refused"},
           {"/etc/passwd", "open failed: refused"},
           {"garden/../../outside.md", "open failed: refused"},
       }) {
    EXPECT_THAT(error_of("open_source", {{"uri", c.uri}}), ::testing::StartsWith(c.start)) << c.uri;
  }
  EXPECT_THAT(error_of("reveal_path", {{"path", "/etc/passwd"}}),
              ::testing::StartsWith("could not reveal the file: refused"));
  // This has to come before the first permitted call, because the log file does not exist until
  // the opener has been launched once.
  EXPECT_FALSE(fs::exists(g_world->opened_log())) << "a refused target was launched";

  EXPECT_EQ(value_of("open_source", {{"uri", note.string()}}), nullptr);
  // The command returns without waiting for the handler, which runs as a process of its own, so
  // the log is polled.
  EXPECT_TRUE(file_until(g_world->opened_log(), "garden/tomatoes.md"))
      << "the system's handler never received the note";
  EXPECT_EQ(value_of("reveal_path", {{"path", "garden/mulch.md"}}), nullptr);
  EXPECT_TRUE(file_until(g_world->opened_log(), g_world->vault().string() + "/garden"))
      << "the file manager was not asked for the note's folder";
}

TEST(Window, AgentPanelAndUpdateCheck) {
  json status = value_of("mcp_status");
  EXPECT_TRUE(status.is_object()) << status.dump();
  json snippet = value_of("mcp_client_config", {{"client", "claude"}});
  ASSERT_TRUE(snippet.is_string()) << snippet.dump();
  // Parsing without exceptions turns bad text into a discarded value, in which contains() finds
  // nothing, so the check fails with the snippet shown instead of throwing.
  json parsed = json::parse(snippet.get<std::string>(), nullptr, false);
  EXPECT_TRUE(parsed.contains("mcpServers")) << snippet.dump();
  json activity = value_of("agent_activity", {{"limit", 5}});
  EXPECT_TRUE(activity.is_object()) << activity.dump();

  // The answer comes from ReleaseManifest, whose version 9.1.0 has to be recognised as newer than
  // the running application.
  json update = value_of("update_check");
  EXPECT_EQ(update["available"], true) << update.dump();
  EXPECT_EQ(update["version"], "9.1.0");
  EXPECT_EQ(update["endpoint"], g_world->release.endpoint());
}

TEST(Window, TitleBarColoursLogAndCarryOnWithoutAWindowOrHeaderBar) {
  // A shell whose window is gone, and a window without a header bar: each is one warning,
  // the application goes on.
  struct Bare : desktop::Shell {
    // Null stands for a shell whose window is gone; the second case below puts in a window that
    // has no header bar.
    GtkWindow* window = nullptr;
    // State and context come from the real shell, so the warnings land in the application's own
    // log, where the test looks for them. The remaining methods are inert.
    desktop::DesktopState& state() override { return g_shell->state(); }
    void emit(std::string_view, nlohmann::ordered_json) override {}
    void spawn(std::function<void()>) override {}
    Result<bool> register_global_shortcut(std::string_view) override { return false; }
    void unregister_global_shortcuts() override {}
    Result<std::optional<fs::path>> pick_folder(const std::string&) override {
      return std::optional<fs::path>();
    }
    Result<void> open_with_system(const std::string&) override { return {}; }
    Result<void> reveal_in_file_manager(const fs::path&) override { return {}; }
    std::string shell_version() override { return ""; }
    GtkWindow* main_window() override { return window; }
    void show_main_window() override {}
    void quit(int) override {}
    const desktop::AppContext& context() const override { return g_shell->context(); }
    void run_in_page(std::string, std::string, std::function<void(Result<std::string>)>) override {}
  };
  bool survived = on_main_and_wait<bool>([] {
    Bare none;
    desktop::apply_title_bar_colors(none);
    Bare plain;
    plain.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    desktop::apply_title_bar_colors(plain);
    // GTK keeps its own reference to a toplevel window, so it has to be destroyed explicitly;
    // leaving the scope would not remove it.
    gtk_widget_destroy(GTK_WIDGET(plain.window));
    return true;
  });
  EXPECT_TRUE(survived);
  std::string log = qt::read_file(g_world->home() / "logs/app.log");
  // This message belongs to the missing window, the next one to the window without a header bar.
  EXPECT_THAT(log, HasSubstr("没找到 main 窗口，跳过标题栏配色"));
  EXPECT_THAT(log, HasSubstr("取不到窗口句柄，跳过标题栏配色"));
  // The real window's header bar shows the caption colour #0D3123.
  json pixel = on_main_and_wait<json>([] {
    GtkWidget* header = gtk_window_get_titlebar(g_shell->main_window());
    GdkWindow* window = header ? gtk_widget_get_window(header) : nullptr;
    if (!window) return json();
    GtkAllocation at;
    gtk_widget_get_allocation(header, &at);
    // Reads one pixel, a quarter of the way across the header and 6 pixels below its top edge. The
    // offsets of the allocation are added because a header bar can share its parent's GDK window,
    // whose origin is then not the header's corner.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, at.x + at.width / 4, at.y + 6, 1, 1);
    if (!shot) return json();
    const guchar* rgb = gdk_pixbuf_read_pixels(shot);
    // The three bytes are copied into the JSON value before the pixbuf that owns them is released.
    json out = {rgb[0], rgb[1], rgb[2]};
    g_object_unref(shot);
    return out;
  });
  ASSERT_TRUE(pixel.is_array()) << "the header bar could not be read";
  // In decimal 0D, 31 and 23 are 13, 49 and 35. Each channel may differ by up to 3.
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(pixel[i].get<int>(), (std::array{13, 49, 35})[i], 3) << pixel.dump();
  EXPECT_EQ(value_of("app_status")["ready"], true) << "the application stopped answering";
}

TEST(Window, AQuestionAskedOnThePageIsAnsweredWithCitations) {
  // The finished answers are counted first, so the wait below looks for one more than before and
  // does not depend on what the page already shows.
  int before = page("return document.querySelectorAll('.msg-ai:not(.pending)').length;").get<int>();
  // Scripted typing fires no events, so the input and the Enter key are sent by hand to reach the
  // page's own handlers.
  page(R"(
    const box = document.getElementById('q');
    box.value = 'ALPHA how often should I water the tomatoes?';
    box.dispatchEvent(new Event('input', { bubbles: true }));
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    return true;)");
  // Both conditions are needed: a new finished answer has to exist and none may still be pending,
  // otherwise the text could be read while it is streaming in.
  ASSERT_TRUE(page_until("document.querySelectorAll('.msg-ai:not(.pending)').length > " +
                         std::to_string(before) + " && !document.querySelector('.msg-ai.pending')"))
      << "no answer appeared on the page";
  // The last answer on the page is the one just asked for. Its [S1] and [S2] markers should appear
  // as `.cite` elements, and its sources as cards in the list beside it.
  json shown = page(R"(
    const answer = Array.from(document.querySelectorAll('.msg-ai .md')).pop();
    return { text: answer ? answer.innerText : '',
             cites: answer ? answer.querySelectorAll('.cite').length : 0,
             cards: document.querySelectorAll('#srcList .card').length };)");
  EXPECT_THAT(shown["text"].get<std::string>(), HasSubstr("Alpha one"));
  EXPECT_GE(shown["cites"].get<int>(), 1) << shown.dump();
  EXPECT_GE(shown["cards"].get<int>(), 1) << shown.dump();

  // The window as a person sees it, kept in the build folder.
  std::this_thread::sleep_for(500ms);
  bool saved = save_window_shot("desktop-window-answer.png");
  EXPECT_TRUE(saved) << "no screenshot of the answer";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GoogleTest has already taken its own options out of argc, so what remains must be the program
  // name and the output folder.
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_driver OUTPUT_DIR\n");
    return 2;
  }
  // Has to come before World, whose release manifest generates a key pair. Only a negative result
  // is a failure; 1 means that the library was already initialised.
  if (sodium_init() < 0) return 1;
  // Held by a plain pointer because the suite's thread deletes it. The path is made absolute so
  // that the screenshots do not depend on the working folder later on.
  auto* world = new World(fs::absolute(argv[1]));
  g_world = world;
  // run() keeps the main thread in the window's loop. The callback receives the shell and must
  // return soon, so it only stores the pointer and starts the suite.
  return desktop::run(desktop::commands::invoke_handler, nullptr, [world](desktop::Shell& shell) {
    g_shell = &shell;
    // The tests block while the main loop works for them, so they need a thread of their own; run
    // inside this callback, they would wait for a loop that cannot turn.
    std::thread([world, &shell] {
      int code = RUN_ALL_TESTS();
      std::fflush(stdout);
      // Deleted before quit() is queued, while the process is certainly still running. Once the
      // main loop ends, a detached thread may be cut off at any point, and the folders could stay
      // behind.
      delete world;  // removes the temporary folders; the process ends right after
      // quit() is sent to the main thread like other work on the window. The code is captured by
      // value because this thread ends before or while the task runs.
      on_main([&shell, code] { shell.quit(code); });
    }).detach();
  });
}
