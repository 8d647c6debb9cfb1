// The browser-test host of the desktop page: serves the embedded page on loopback under the
// window's security policy and carries the page's calls to the real command dispatcher over
// HTTP (POST /ipc/<command>) and the application's events back as server-sent events
// (GET /events). It is the desktop without a window: a real DesktopState over a home folder,
// the real engine and the generated models, and the fake language-model service. Only the
// native facilities that need a display are replaced: the folder dialog answers what the
// test set (POST /__test/pick), and opening or revealing a file is recorded
// (GET /__test/opened) instead of starting a file manager. The update manifest and a signed
// package are served by the host itself, and the verified installer is recorded, not run.
//
// The streamed answer of the fake language model can be replaced (POST /__test/llm-answer with
// a list of fragments; an empty list restores the default), or every request answered with an
// error status (POST /__test/llm-fail with the status; 0 restores the answers). The update check
// can meet a build without the key that verifies packages (POST /__test/updates-unsigned true).
//
//   web_ui_host --home DIR --models DIR [--vault DIR] [--llm] [--no-startup]
//
// With --vault the home is set up as after a finished onboarding (and with --llm the language
// model points at the fake service). Prints "READY <page url> <fake llm url>" once listening;
// runs until stdin closes or SIGTERM.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sodium.h>
#include <nlohmann/json.hpp>

#include "app.hpp"
#include "assets.hpp"
#include "commands/dispatch.hpp"
#include "commands/updater.hpp"
#include "config_store/memory_credential_store.hpp"
#include "config_store/paths.hpp"
#include "config_store/settings_file.hpp"
#include "engine_init.hpp"
#include "events.hpp"
#include "jobs.hpp"
#include "state.hpp"
#include "support/fake_llm_server.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace quillmere;

namespace {

// The window's content security policy: scripts only from the page's own files, no inline
// script; requests only to the page's origin and the IPC scheme.
constexpr const char* kPagePolicy =
    "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: asset: "
    "http://asset.localhost; style-src 'self' 'unsafe-inline'; script-src 'self'";

// Written to an idle event stream every two seconds; a comment line that the page ignores.
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

// One subscriber of /events: the events not yet written to its connection.
struct Subscriber {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  bool closed = false;
};

class EventHub {
 public:
  std::shared_ptr<Subscriber> subscribe() {
    auto sub = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    // The first message tells a new page where the sequence stands.
    sub->queue.push_back("data: {\"seq\":" + std::to_string(last_seq_) + "}\n\n");
    subscribers_.push_back(sub);
    return sub;
  }
  void unsubscribe(const std::shared_ptr<Subscriber>& sub) {
    std::lock_guard lock(mutex_);
    subscribers_.remove(sub);
  }
  // Every event gets the next sequence number; a call's reply names the last one sent before
  // it, so the transport can deliver the events first, as the shell's single main loop does.
  void publish(const std::string& name, const std::string& payload_json) {
    std::lock_guard lock(mutex_);
    std::string message = "data: {\"seq\":" + std::to_string(++last_seq_) +
                          ",\"event\":" + json(name).dump() + ",\"payload\":" + payload_json +
                          "}\n\n";
    for (auto& sub : subscribers_) {
      std::lock_guard sub_lock(sub->mutex);
      sub->queue.push_back(message);
      sub->wake.notify_all();
    }
  }
  uint64_t last_seq() {
    std::lock_guard lock(mutex_);
    return last_seq_;
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    for (auto& sub : subscribers_) {
      std::lock_guard sub_lock(sub->mutex);
      sub->closed = true;
      sub->wake.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
  uint64_t last_seq_ = 0;
};

class HeadlessApp final : public desktop::AppHandle {
 public:
  HeadlessApp(desktop::DesktopState& state, desktop::TaskPool& pool) : state_(state), pool_(pool) {}

  desktop::DesktopState& state() override { return state_; }
  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    if (auto emitter = state_.emitter()) emitter->emit(event, std::move(payload));
  }
  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }

  Result<bool> register_global_shortcut(std::string_view text) override {
    std::lock_guard lock(mutex_);
    shortcut_ = std::string(text);
    return !shortcut_.empty();
  }
  void unregister_global_shortcuts() override {
    std::lock_guard lock(mutex_);
    shortcut_.clear();
  }
  Result<std::optional<fs::path>> pick_folder(const std::string& title) override {
    std::lock_guard lock(mutex_);
    record("pick", title);
    if (pick_error_) return fail_shown(*pick_error_);
    if (!pick_) return std::optional<fs::path>{};
    return std::optional<fs::path>{fs::path(*pick_)};
  }
  Result<void> open_with_system(const std::string& target) override {
    std::lock_guard lock(mutex_);
    record("open", target);
    if (open_fails_) return fail_shown(std::string("no handler for ") + target);
    return {};
  }
  // As in the shell, revealing opens the folder with the system, so it fails when opening does.
  Result<void> reveal_in_file_manager(const fs::path& path) override {
    std::lock_guard lock(mutex_);
    record("reveal", path.string());
    if (open_fails_) return fail_shown(std::string("no handler for ") + path.string());
    return {};
  }
  std::string shell_version() override { return "headless test host"; }

  // What the folder dialog answers next: a path, nothing (cancelled) or a failure text.
  void set_pick(std::optional<std::string> path, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    pick_ = std::move(path);
    pick_error_ = std::move(error);
  }
  void set_open_fails(bool fails) {
    std::lock_guard lock(mutex_);
    open_fails_ = fails;
  }
  json calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(const char* kind, const std::string& target) {
    calls_.push_back({{"kind", kind}, {"target", target}});
  }

  desktop::DesktopState& state_;
  desktop::TaskPool& pool_;
  std::mutex mutex_;
  std::string shortcut_;
  std::optional<std::string> pick_;
  std::optional<std::string> pick_error_;
  bool open_fails_ = false;
  json calls_ = json::array();
};

// The fake language model answers every question with the same streamed text, which cites
// the first two evidence items and carries markup that must stay inert on the page.
std::vector<std::string> answer_fragments() {
  return {"Tomatoes want deep watering twice a week [S1]. ", "Mulch keeps the soil moist [S2]. ",
          "<img src=x onerror=\"window.__xss='answer'\"> ",
          "[click](javascript:window.__xss='link') **done**"};
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A newer release on the host's own loopback address: a manifest naming a package signed with
// a key made for this run, so the updater's whole road (check, download with progress,
// signature check, start of the installer) runs for real. Starting the verified installer is
// recorded instead of run.
struct LoopbackRelease {
  std::string public_key;
  std::string package = "#!/bin/sh\necho quillmere installer\n";
  std::string signature;

  LoopbackRelease() {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const std::string key_id = "qmwebui1";
    public_key = base64("Ed" + key_id + std::string(reinterpret_cast<char*>(pk), sizeof pk));
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(package.data()),
                         package.size(), sk);
    std::string sig_bytes(reinterpret_cast<char*>(sig), sizeof sig);
    const std::string trusted = "timestamp:1765000000\tfile:quillmere-0.2.0.sh";
    std::string global_input = sig_bytes + trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk);
    signature = "untrusted comment: signature of the test release\n" +
                base64("Ed" + key_id + sig_bytes) + "\ntrusted comment: " + trusted + "\n" +
                base64(std::string(reinterpret_cast<char*>(global), sizeof global)) + "\n";
  }

  json manifest(const std::string& base_url) const {
    return {
        {"version", "0.2.0"},
        {"notes", "Faster answers"},
        {"pub_date", "2026-01-15T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", base_url + "__update/package"}, {"signature", signature}}}}}};
  }
};

struct Options {
  fs::path home;
  fs::path models;
  std::optional<fs::path> vault;
  bool llm = false;
  bool startup = true;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--home") {
      if (auto v = value())
        o.home = *v;
      else
        return std::nullopt;
    } else if (arg == "--models") {
      if (auto v = value())
        o.models = *v;
      else
        return std::nullopt;
    } else if (arg == "--vault") {
      if (auto v = value())
        o.vault = fs::path(*v);
      else
        return std::nullopt;
    } else if (arg == "--llm") {
      o.llm = true;
    } else if (arg == "--no-startup") {
      o.startup = false;
    } else {
      return std::nullopt;
    }
  }
  if (o.home.empty()) return std::nullopt;
  return o;
}

void serve_file(httplib::Response& res, const desktop::EmbeddedFile* file) {
  if (!file) {
    res.status = 404;
    return;
  }
  res.set_header("Content-Security-Policy", kPagePolicy);
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::string(file->text()), file->media_type);
}

json reply_body(const std::optional<desktop::CommandReply>& reply, const std::string& command) {
  if (!reply) return {{"ok", false}, {"error", "command " + command + " not found"}};
  if (!*reply) return {{"ok", false}, {"error", reply->error().to_string()}};
  return nullptr;  // the success body is spliced from the reply's JSON text
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::cerr
        << "usage: web_ui_host --home DIR --models DIR [--vault DIR] [--llm] [--no-startup]\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);

  if (sodium_init() < 0) {
    std::cerr << "libsodium could not be initialised\n";
    return 1;
  }
  // Secrets stay in memory: a headless host has no Secret Service.
  config_store::MemoryCredentialStore credentials;

  testing::FakeLlmServer llm;
  // The pause between two streamed fragments, which a flow sets to keep an answer streaming.
  std::atomic<int> chunk_delay_ms{0};
  // The streamed answer, which a flow may replace (POST /__test/llm-answer).
  std::mutex answer_mutex;
  std::vector<std::string> answer = answer_fragments();
  auto current_answer = [&] {
    std::lock_guard lock(answer_mutex);
    return answer;
  };
  // A status the fake language model answers every request with instead (0: it answers).
  std::atomic<int> llm_failure_status{0};
  llm.set_responder([&](const testing::RecordedRequest& request) {
    if (int status = llm_failure_status.load(); status != 0)
      return testing::FakeLlmReply::error(status, R"({"error":{"message":"the service is down"}})");
    if (request.json().value("stream", false)) {
      auto reply = testing::FakeLlmReply::openai_stream(current_answer());
      reply.chunk_delay = std::chrono::milliseconds(chunk_delay_ms.load());
      return reply;
    }
    std::string whole;
    for (const auto& part : current_answer()) whole += part;
    return testing::FakeLlmReply::openai_text(whole);
  });

  auto base = config_store::AppPaths::from_root(options->home);
  {
    auto settings = config_store::load_settings(base).settings;
    if (options->vault) {
      settings.vault_path = options->vault->string();
      settings.onboarding_done = true;
      if (options->llm) {
        settings.llm_base_url = llm.base_url() + "/v1";
        settings.llm_model = "fake-model";
      }
    }
    if (auto saved = config_store::save_settings(settings, base); !saved) {
      std::cerr << "could not write the settings: " << saved.error().to_string() << "\n";
      return 1;
    }
  }
  auto loaded = config_store::load_settings(base);
  std::vector<fs::path> install_models;
  if (!options->models.empty()) install_models.push_back(options->models);
  desktop::DesktopState state(base, loaded.settings, install_models, &credentials);
  state.startup_warning = loaded.warning;

  EventHub hub;
  state.set_emitter(std::make_shared<desktop::EventEmitter>(
      [&hub](const std::string& name, const std::string& payload) { hub.publish(name, payload); }));
  desktop::TaskPool pool;
  HeadlessApp app(state, pool);

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(24); };
  std::atomic<bool> started{false};
  std::atomic<bool> stopping{false};

  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    serve_file(res, desktop::find_page_file("/index.html"));
  });
  server.Get(R"(/__bridge/([A-Za-z0-9_.-]+))",
             [](const httplib::Request& req, httplib::Response& res) {
               serve_file(res, desktop::find_bridge_file("/" + req.matches[1].str()));
             });
  server.Post(R"(/ipc/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::string command = httplib::detail::decode_url(req.matches[1].str(), false);
    // The arguments are read as the window reads them, so that the page meets the same refusals.
    auto args = desktop::commands::parse_command_args(command, req.body);
    // The shell opens the engine at start, possibly before the page listens for the outcome;
    // here it starts with the page's first status read, so that engine:ready or engine:error
    // meets a listening page and the flows see both roads deterministically.
    if (command == "app_status" && options->startup && !started.exchange(true)) {
      app.spawn([&app] { desktop::startup_engine_task(app); });
    }
    std::optional<desktop::CommandReply> reply;
    if (args)
      reply = desktop::commands::invoke_handler(app, command, *args);
    else
      reply = desktop::CommandReply(std::unexpected(args.error()));
    json body = reply_body(reply, command);
    const std::string events = std::to_string(hub.last_seq());
    if (body.is_null()) {
      res.set_content("{\"ok\":true,\"events\":" + events + ",\"value\":" + **reply + "}",
                      "application/json");
    } else {
      body["events"] = hub.last_seq();
      res.set_content(body.dump(), "application/json");
    }
  });

  server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    auto sub = hub.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, &stopping](size_t, httplib::DataSink& sink) {
          std::deque<std::string> batch;
          {
            std::unique_lock lock(sub->mutex);
            sub->wake.wait_for(lock, std::chrono::seconds(2),
                               [&] { return !sub->queue.empty() || sub->closed; });
            if (sub->closed || stopping) return false;
            batch.swap(sub->queue);
          }
          // Written without the lock: a slow or vanished page never holds up the others.
          if (batch.empty()) return sink.write(kKeepAlive.data(), kKeepAlive.size());
          for (const auto& message : batch) {
            if (!sink.write(message.data(), message.size())) return false;
          }
          return true;
        },
        [&hub, sub](bool) { hub.unsubscribe(sub); });
  });

  server.Post("/__test/pick", [&](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    std::optional<std::string> path, error;
    if (body.is_object() && body.contains("path") && body["path"].is_string()) path = body["path"];
    if (body.is_object() && body.contains("error") && body["error"].is_string())
      error = body["error"];
    app.set_pick(path, error);
    res.set_content("null", "application/json");
  });
  server.Post("/__test/open-fails", [&](const httplib::Request& req, httplib::Response& res) {
    app.set_open_fails(req.body == "true");
    res.set_content("null", "application/json");
  });
  server.Post("/__test/llm-chunk-delay", [&](const httplib::Request& req, httplib::Response& res) {
    chunk_delay_ms = std::max(0, std::atoi(req.body.c_str()));
    res.set_content("null", "application/json");
  });
  server.Post("/__test/llm-fail", [&](const httplib::Request& req, httplib::Response& res) {
    llm_failure_status = std::max(0, std::atoi(req.body.c_str()));
    res.set_content("null", "application/json");
  });
  server.Post("/__test/llm-answer", [&](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    std::vector<std::string> fragments;
    if (body.is_array())
      for (const auto& part : body)
        if (part.is_string()) fragments.push_back(part.get<std::string>());
    std::lock_guard lock(answer_mutex);
    answer = fragments.empty() ? answer_fragments() : std::move(fragments);
    res.set_content("null", "application/json");
  });
  server.Get("/__test/opened", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(app.calls().dump(), "application/json");
  });
  server.Get("/__test/llm-requests", [&](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const auto& r : llm.requests()) list.push_back(r.json());
    res.set_content(list.dump(), "application/json");
  });
  // The tray's menu and the vault watcher have no headless form: the test sends their events.
  server.Post("/__test/emit", [&](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
      res.status = 400;
      return;
    }
    app.emit(body["event"].get<std::string>(),
             nlohmann::ordered_json(body.value("payload", json())));
    res.set_content("null", "application/json");
  });

  // The page's own files; registered last so that the routes above take precedence.
  server.Get(R"(/([A-Za-z0-9_.-]+))", [](const httplib::Request& req, httplib::Response& res) {
    serve_file(res, desktop::find_page_file("/" + req.matches[1].str()));
  });

  LoopbackRelease release;
  std::atomic<bool> installer_started{false};
  server.Get("/__update/latest.json", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(release.manifest("http://" + req.get_header_value("Host") + "/").dump(),
                    "application/json");
  });
  server.Get("/__update/package", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(release.package, "application/octet-stream");
  });
  server.Get("/__test/installer-started", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(installer_started ? "true" : "false", "application/json");
  });

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "could not listen on 127.0.0.1\n";
    return 1;
  }
  desktop::commands::UpdaterSettings updates;
  updates.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/__update/latest.json";
  updates.public_key = release.public_key;
  updates.start_installer = [&installer_started](const fs::path&) -> Result<void> {
    installer_started = true;
    return {};
  };
  desktop::commands::use_updater_settings(updates);
  // A build made without the key that verifies update packages (POST true), or this one again.
  server.Post("/__test/updates-unsigned",
              [updates](const httplib::Request& req, httplib::Response& res) {
                auto changed = updates;
                if (req.body == "true") changed.public_key.clear();
                desktop::commands::use_updater_settings(changed);
                res.set_content("null", "application/json");
              });
  std::thread listener([&] { server.listen_after_bind(); });
  std::cout << "READY http://127.0.0.1:" << port << "/ " << llm.base_url() << std::endl;

  // Runs until the test closes stdin (or kills the process).
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  stopping = true;
  hub.close_all();
  server.stop();
  listener.join();
  state.set_watcher(nullptr);
  state.close_engine();
  return 0;
}
