/*
 * Assembles the desktop process. run() prepares logging, builds the application context on a
 * separate thread, opens the display, creates a GtkShell with its window, calls setup() and stays
 * in the GTK loop until quit() ends it. GtkShell is the handle that commands and tasks work
 * through: it passes GTK work to the main thread, background tasks to the pool and page traffic to
 * the bridge. create_main_window() has to come before setup(), because the tray and the title bar
 * colours look up the existing window.
 */
#include "shell.hpp"

#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "config_store/model_folders.hpp"
#include "config_store/paths.hpp"
#include "config_store/settings_file.hpp"
#include "crash_hook.hpp"
#include "engine_init.hpp"
#include "folder_dialog.hpp"
#include "log/logger.hpp"
#include "logging.hpp"
#include "main_thread.hpp"
#include "main_window.hpp"
#include "page_bridge.hpp"
#include "single_instance.hpp"
#include "system_open.hpp"
#include "theme.hpp"
#include "tray.hpp"

namespace quillmere::desktop {

namespace {

std::shared_ptr<spdlog::logger> shell_log() {
  return log::module_logger("quillmere_desktop_lib");
}

class GtkShell final : public Shell {
 public:
  GtkShell(AppContext context, CommandHandler handler, PageLoadedHook on_page_loaded)
      : context_(std::move(context)),
        bridge_(*this, context_, std::move(handler)),
        window_(*this, bridge_, std::move(on_page_loaded)) {}

  // --- AppHandle
  DesktopState& state() override { return *state_; }

  // Before setup() has created the emitter there is nothing to carry an event, so an early one is
  // dropped without an error.
  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    if (emitter_) emitter_->emit(event, std::move(payload));
  }

  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }

  Result<bool> register_global_shortcut(std::string_view text) override {
    // The lambda gets its own string, since a string_view would only point into the caller's text.
    std::string copy(text);
    return main_thread_.call_and_wait<Result<bool>>(
        [this, copy] { return desktop::register_global_shortcut(*this, copy); });
  }

  void unregister_global_shortcuts() override {
    // call_and_wait carries a value back, so the lambda returns a dummy true for a function that
    // yields nothing.
    main_thread_.call_and_wait<bool>([] {
      desktop::unregister_global_shortcuts();
      return true;
    });
  }

  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override {
    using Picked = Result<std::optional<std::filesystem::path>>;
    return main_thread_.call_and_wait<Picked>(
        [this, title] { return run_folder_dialog(main_window(), title); });
  }

  Result<void> open_with_system(const std::string& uri_or_path) override {
    return main_thread_.call_and_wait<Result<void>>(
        [uri_or_path] { return open_with_default_handler(uri_or_path); });
  }

  // A folder is opened itself, anything else through its parent: /a/b.pdf opens /a. A path that
  // does not exist counts as no folder, so its parent is opened too.
  Result<void> reveal_in_file_manager(const std::filesystem::path& path) override {
    // The file manager opens the folder that holds the item.
    auto folder = std::filesystem::is_directory(path) ? path : path.parent_path();
    return open_with_system(folder.string());
  }

  std::string shell_version() override {
    return fmt::format("GTK {}.{}.{}, WebKitGTK {}.{}.{}", gtk_get_major_version(),
                       gtk_get_minor_version(), gtk_get_micro_version(), webkit_get_major_version(),
                       webkit_get_minor_version(), webkit_get_micro_version());
  }

  // --- Shell
  GtkWindow* main_window() override { return window_.window(); }

  void show_main_window() override {
    if (main_thread_.is_current())
      window_.show();
    else
      run_on_main([this] { window_.show(); });
  }

  void quit(int code) override {
    // Stored before the loop is told to end, because run() reads it once gtk_main() has returned.
    exit_code_ = code;
    gtk_main_quit();
  }

  const AppContext& context() const override { return context_; }

  void run_in_page(std::string function_body, std::string input,
                   std::function<void(Result<std::string>)> done) override {
    bridge_.run_in_page(std::move(function_body), std::move(input), std::move(done));
  }

  // --- Start-up
  void create_main_window() { window_.create(); }
  Result<void> setup();
  int exit_code() const { return exit_code_; }

 private:
  // Members are initialised in declaration order: bridge_ keeps a reference to context_, and
  // window_ receives bridge_, so these three must stay in this sequence.
  AppContext context_;
  PageBridge bridge_;
  MainWindow window_;
  TaskPool pool_;
  std::unique_ptr<DesktopState> state_;
  EventEmitterPtr emitter_;
  MainThread main_thread_;
  int exit_code_ = 0;
};

// Only unknown base paths make this fail. A settings warning, folders that cannot be created and a
// shortcut that cannot be bound are logged, and the start goes on.
Result<void> GtkShell::setup() {
  auto log = shell_log();
  auto base = config_store::app_paths();
  if (!base) return fail(base.error());
  auto loaded = config_store::load_settings(*base);
  if (loaded.warning) log->error("{}", *loaded.warning);
  // Folders are created for the paths resolved from the settings, while the state further down
  // receives the unresolved base.
  auto effective = config_store::resolve_paths(loaded.settings, *base);
  if (auto made = effective.ensure_dirs(); !made)
    log->warn("创建数据目录失败: {}", made.error().to_string());
  log->info("配置目录 {} / 配置文件 {}", display_path(base->config_dir),
            display_path(base->config_file));

  auto settings = loaded.settings;
  state_ = std::make_unique<DesktopState>(*base, loaded.settings,
                                          config_store::installation_model_folders());
  state_->startup_warning = loaded.warning;

  // The callback captures this, and the state shares the emitter, so the shell must live as long
  // as anyone can still emit.
  emitter_ =
      std::make_shared<EventEmitter>([this](const std::string& name, const std::string& payload) {
        bridge_.deliver_event(name, payload);
      });
  state_->set_emitter(emitter_);

  build_tray(*this);
  apply_title_bar_colors(*this);

  // Three outcomes: an error is logged as a warning, false means the setting is blank and no
  // shortcut is wanted, and true needs nothing more here.
  auto shortcut = desktop::register_global_shortcut(*this, settings.global_shortcut);
  if (!shortcut)
    log->warn("{}", shortcut.error().to_string());
  else if (!*shortcut)
    log->info("未启用全局快捷键");

  // Started last, so that state_ and emitter_ are in place before a pool thread uses the shell.
  pool_.spawn([this] { startup_engine_task(*this); });
  return {};
}

}  // namespace

int run(CommandHandler handler, SingleInstance* instance, PageLoadedHook on_page_loaded) {
  init_logging();

  // The context is built on a thread of its own with a large stack.
  std::optional<AppContext> context;
  bool context_failed = false;
  {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    // pthread_create passes a single pointer, so the thread reaches these two locals of run()
    // through this struct. They stay valid because run() joins the thread before going on.
    struct Start {
      std::optional<AppContext>* context;
      bool* failed;
    } start{&context, &context_failed};
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          install_crash_stack_for_this_thread();
          auto* s = static_cast<Start*>(arg);
          // An exception that left the thread function would terminate the process, so it is
          // recorded here and reported through the flag.
          try {
            *s->context = build_app_context();
          } catch (const std::exception& e) {
            record_crash(e.what(), __FILE__, __LINE__);
            *s->failed = true;
          }
          return nullptr;
        },
        &start);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
      record_crash(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)),
                   __FILE__, __LINE__);
      return 101;
    }
    pthread_join(thread, nullptr);
  }
  // The join has ordered the thread's writes before these reads, so neither variable needs a lock.
  if (context_failed || !context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    return 101;
  }

  // Unlike gtk_init, this variant returns false when no display opens, which leaves room to record
  // the reason.
  if (!gtk_init_check(nullptr, nullptr)) {
    record_crash(
        "Quillmere 应用启动失败: no display could be opened (set DISPLAY, or run the agent "
        "server with `quillmere-desktop mcp`)",
        __FILE__, __LINE__);
    return 101;
  }
  auto shell = std::make_unique<GtkShell>(std::move(*context), std::move(handler),
                                          std::move(on_page_loaded));
  shell->create_main_window();
  if (auto ready = shell->setup(); !ready) {
    record_crash(fmt::format("error while running the setup hook: {}", ready.error().to_string()),
                 __FILE__, __LINE__);
    return 101;
  }
  // Served only after setup() has succeeded, so a request finds a finished window. The callback
  // runs on the instance's server thread, and show_main_window() moves the work to the main
  // thread.
  if (instance) instance->serve([shell = shell.get()] { shell->show_main_window(); });
  gtk_main();
  int code = shell->exit_code();
  // _exit runs no destructors and flushes no stdio buffers, so the log and stdout have to be
  // flushed by hand first.
  spdlog::default_logger()->flush();
  // Jobs and tasks may still run (an ingest, a watcher); the process ends without waiting.
  std::fflush(stdout);
  _exit(code);
}

}  // namespace quillmere::desktop
