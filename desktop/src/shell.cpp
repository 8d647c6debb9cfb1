#include "shell.hpp"

#include <libsoup/soup.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "commands/dispatch.hpp"
#include "config_store/paths.hpp"
#include "config_store/settings_file.hpp"
#include "crash_hook.hpp"
#include "engine_init.hpp"
#include "log/logger.hpp"
#include "logging.hpp"
#include "single_instance.hpp"
#include "theme.hpp"
#include "tray.hpp"

namespace quillmere::desktop {

namespace {

std::shared_ptr<spdlog::logger> shell_log() {
  return log::module_logger("quillmere_desktop_lib");
}
std::shared_ptr<spdlog::logger> commands_log() {
  return log::module_logger("quillmere_desktop_lib::commands");
}

// Runs `task` on the main loop.
void run_on_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A JavaScript string literal holding `text`; bytes that are not UTF-8 become U+FFFD.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The folder of the running executable: the installation's resource folder.
std::optional<std::filesystem::path> resource_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

class GtkShell final : public Shell {
 public:
  GtkShell(AppContext context, CommandHandler handler, PageLoadedHook on_page_loaded)
      : context_(std::move(context)),
        handler_(std::move(handler)),
        on_page_loaded_(std::move(on_page_loaded)) {}

  // --- AppHandle
  DesktopState& state() override { return *state_; }

  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    if (emitter_) emitter_->emit(event, std::move(payload));
  }

  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }

  Result<bool> register_global_shortcut(std::string_view text) override {
    std::string copy(text);
    return on_main_and_wait<Result<bool>>(
        [this, copy] { return desktop::register_global_shortcut(*this, copy); });
  }

  void unregister_global_shortcuts() override {
    on_main_and_wait<bool>([] {
      desktop::unregister_global_shortcuts();
      return true;
    });
  }

  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override {
    using Picked = Result<std::optional<std::filesystem::path>>;
    return on_main_and_wait<Picked>([this, title]() -> Picked {
      GtkWidget* dialog = gtk_file_chooser_dialog_new(
          title.c_str(), main_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
          g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Open"),
          GTK_RESPONSE_ACCEPT, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      std::optional<std::filesystem::path> typed;
      g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_folder_dialog_key), &typed);
      gint response = gtk_dialog_run(GTK_DIALOG(dialog));
      Picked picked = std::optional<std::filesystem::path>();
      if (response == GTK_RESPONSE_ACCEPT && typed) {
        picked = typed;
      } else if (response == GTK_RESPONSE_ACCEPT) {
        char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (chosen) {
          picked = std::optional<std::filesystem::path>(chosen);
          g_free(chosen);
        } else {
          picked = fail_shown("could not resolve the folder path: not a local folder");
        }
      }
      gtk_widget_destroy(dialog);
      return picked;
    });
  }

  Result<void> open_with_system(const std::string& uri_or_path) override {
    return on_main_and_wait<Result<void>>([uri_or_path]() -> Result<void> {
      std::string uri = uri_or_path;
      if (!uri.empty() && uri.front() == '/') {
        GFile* file = g_file_new_for_path(uri.c_str());
        char* file_uri = g_file_get_uri(file);
        uri = file_uri;
        g_free(file_uri);
        g_object_unref(file);
      }
      GError* error = nullptr;
      if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
      std::string text = error ? error->message : "no handler";
      if (error) g_error_free(error);
      return fail_shown(text);
    });
  }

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
  GtkWindow* main_window() override { return window_ ? GTK_WINDOW(window_) : nullptr; }

  void show_main_window() override {
    auto show = [this] {
      if (!window_) return;
      gtk_widget_show(window_);
      gtk_window_deiconify(GTK_WINDOW(window_));
      gtk_window_present(GTK_WINDOW(window_));
    };
    if (on_main_thread())
      show();
    else
      run_on_main(show);
  }

  void quit(int code) override {
    exit_code_ = code;
    gtk_main_quit();
  }

  const AppContext& context() const override { return context_; }

  void run_in_page(std::string function_body, std::string input,
                   std::function<void(Result<std::string>)> done) override;

  // --- Start-up
  void create_main_window();
  Result<void> setup();
  int exit_code() const { return exit_code_; }

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  template <class T>
  T on_main_and_wait(std::function<T()> task) {
    if (on_main_thread()) return task();
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    run_on_main([promise, task = std::move(task)] { promise->set_value(task()); });
    return result.get();
  }

  // Runs `script` in the page, on the main loop and in the order of the calls.
  void run_script_in_page(std::string script) {
    run_on_main([this, script = std::move(script)] {
      if (!view_) return;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void deliver_event(const std::string& name, const std::string& payload_json) {
    run_script_in_page(
        fmt::format("window.__quillmereTransport&&window.__quillmereTransport.dispatch({},{});",
                    js_string(name), payload_json));
  }

  static gboolean on_folder_dialog_key(GtkWidget* dialog, GdkEventKey* event, gpointer typed);
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  void load_page();
  GtkWidget* make_page_stopped_bar();
  void answer_command(std::string command, std::string args_json, std::int64_t call_id);

  AppContext context_;
  CommandHandler handler_;
  PageLoadedHook on_page_loaded_;
  TaskPool pool_;
  std::unique_ptr<DesktopState> state_;
  EventEmitterPtr emitter_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Shown instead of a further reload once the page's process has ended too often.
  GtkWidget* page_stopped_bar_ = nullptr;
  // When the page's process ended, within the last kPageRestartWindow.
  std::vector<std::chrono::steady_clock::time_point> page_ends_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  int exit_code_ = 0;
};

// The folder a path typed or pasted into the folder dialog's location entry names: the text
// the user wrote, without the completion the entry proposes after it (selected, at its end),
// with "~" for the home folder and a relative path read from the dialog's current folder.
// None unless it names an existing folder.
std::optional<std::filesystem::path> typed_folder(GtkFileChooser* chooser, GtkEntry* entry) {
  std::string text = gtk_entry_get_text(entry);
  gint start = 0;
  gint end = 0;
  if (gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end) &&
      end == gtk_entry_get_text_length(entry)) {
    const char* begin = text.c_str();
    text.resize(static_cast<size_t>(g_utf8_offset_to_pointer(begin, start) - begin));
  }
  if (text.empty()) return std::nullopt;
  std::filesystem::path path(text);
  if (text == "~" || text.starts_with("~/")) {
    path = std::filesystem::path(g_get_home_dir()) / text.substr(std::min<size_t>(2, text.size()));
  } else if (path.is_relative()) {
    char* current = gtk_file_chooser_get_current_folder(chooser);
    if (!current) return std::nullopt;
    path = std::filesystem::path(current) / path;
    g_free(current);
  }
  // The folder as the dialog itself would give it: "." and ".." resolved, no trailing "/".
  GFile* file = g_file_new_for_path(path.c_str());
  char* resolved = g_file_get_path(file);
  g_object_unref(file);
  if (!resolved) return std::nullopt;
  std::filesystem::path folder(resolved);
  g_free(resolved);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

// Enter in the folder dialog's location entry chooses the folder typed there; GTK's own
// handling would only accept the entry's completion, or nothing while no folder is shown.
gboolean GtkShell::on_folder_dialog_key(GtkWidget* dialog, GdkEventKey* event, gpointer typed) {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter &&
      event->keyval != GDK_KEY_ISO_Enter)
    return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  // The location entry only (GTK's own entry type), not the dialog's search field.
  if (!focus || !GTK_IS_ENTRY(focus) ||
      std::string_view(G_OBJECT_TYPE_NAME(focus)) != "GtkFileChooserEntry")
    return FALSE;
  auto folder = typed_folder(GTK_FILE_CHOOSER(dialog), GTK_ENTRY(focus));
  if (!folder) return FALSE;
  shell_log()->info("文件夹对话框：使用输入的路径 {}", display_path(*folder));
  *static_cast<std::optional<std::filesystem::path>*>(typed) = std::move(folder);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return TRUE;
}

void GtkShell::on_page_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = self->context_.main_window.url;
  const EmbeddedFile* file = find_page_file(path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->bytes, static_cast<gssize>(file->size), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size));
  webkit_uri_scheme_response_set_content_type(response, file->media_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              self->context_.content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", file->media_type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A call from the page: {id, command, args}. Its reply goes back as a script that settles the
// call by its id, on the same ordered path as the events. The shell never makes script values
// of its own: WebKit reads a reply value in its shared script context, and a value made in any
// other context corrupts both heaps.
void GtkShell::on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(message)) return;
  auto property = [&](const char* name) {
    JSCValue* value = jsc_value_object_get_property(message, name);
    std::optional<std::string> text;
    std::optional<double> number;
    if (value && jsc_value_is_string(value)) {
      char* raw = jsc_value_to_string(value);
      text = raw ? raw : "";
      g_free(raw);
    } else if (value && jsc_value_is_number(value)) {
      number = jsc_value_to_double(value);
    }
    if (value) g_object_unref(value);
    return std::pair{std::move(text), number};
  };
  // The page numbers its calls with positive whole numbers; anything else cannot be settled.
  auto id = property("id").second;
  if (!id || !(*id >= 1 && *id <= 9007199254740991.0) || *id != std::floor(*id)) {
    shell_log()->warn("a page call without a valid id was ignored");
    return;
  }
  self->answer_command(property("command").first.value_or(""), property("args").first.value_or(""),
                       static_cast<std::int64_t>(*id));
}

void GtkShell::answer_command(std::string command, std::string args_json, std::int64_t call_id) {
  auto settle = [this, call_id](const CommandReply& answer) {
    run_script_in_page(fmt::format(
        "window.__quillmereTransport&&window.__quillmereTransport.settle({},{},{});", call_id,
        answer ? "true" : "false", js_string(answer ? *answer : answer.error().to_string())));
  };
  // Calls of the shell's own facilities are checked against the page's permission table.
  if (auto shell_call = split_shell_call(command)) {
    auto& [facility, name] = *shell_call;
    if (!shell_call_allowed(context_, context_.main_window.label, facility, name)) {
      settle(fail_shown(fmt::format("{}.{} not allowed on window \"{}\"", facility, name,
                                    context_.main_window.label)));
    } else {
      settle(fail_shown(fmt::format("{}.{} is not available in this shell", facility, name)));
    }
    return;
  }
  pool_.spawn([this, command = std::move(command), args_json = std::move(args_json), settle] {
    auto started = std::chrono::steady_clock::now();
    auto args = commands::parse_command_args(command, args_json);
    if (!args) {
      settle(fail(args.error()));
      return;
    }
    std::optional<CommandReply> answer;
    try {
      if (handler_) answer = handler_(*this, command, *args);
      if (!answer) answer = fail_shown(fmt::format("command {} not found", command));
    } catch (const std::exception& e) {
      // The page's call still settles; the fault is recorded like any escaped exception.
      record_crash(e.what(), __FILE__, __LINE__);
      answer = fail_shown(fmt::format("command {} failed: {}", command, e.what()));
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
    if (*answer)
      commands_log()->debug("command {} answered in {} ms", command, ms);
    else
      commands_log()->debug("command {} failed in {} ms: {}", command, ms,
                            answer->error().to_string());
    settle(*answer);
  });
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  if (uri.starts_with(std::string(kPageScheme) + ":")) return FALSE;
  // Links that leave the page open in the system's handler; the window stays on the page.
  bool external =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  if (external) {
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
      if (uri.starts_with(scheme)) {
        (void)self->open_with_system(uri);
        break;
      }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  shell_log()->debug("页面已加载");
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (auto hook = std::exchange(self->on_page_loaded_, nullptr)) hook(*self);
}

// The page is reloaded after its process ends at most this often within the window; a process
// that keeps ending is left stopped, with a message and a button to try again.
constexpr size_t kPageRestartLimit = 3;
constexpr auto kPageRestartWindow = std::chrono::seconds(60);

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "崩溃";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "超出内存上限";
    default:
      return "被终止";
  }
}

void GtkShell::load_page() {
  std::string url = fmt::format("{}://localhost{}", kPageScheme, context_.main_window.url);
  webkit_web_view_load_uri(view_, url.c_str());
}

// The page's process ended (a crash, the memory limit, a kill): the window would keep its last
// frame and answer nothing, so the page is loaded again in a new process.
void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  auto now = std::chrono::steady_clock::now();
  std::erase_if(self->page_ends_, [&](auto at) { return now - at > kPageRestartWindow; });
  self->page_ends_.push_back(now);
  size_t ends = self->page_ends_.size();
  if (ends > kPageRestartLimit) {
    shell_log()->error("页面进程已{}；{} 秒内已结束 {} 次，不再自动重新加载",
                       termination_text(reason), kPageRestartWindow.count(), ends);
    gtk_widget_show(self->page_stopped_bar_);
    return;
  }
  shell_log()->warn("页面进程已{}，正在重新加载页面（{} 秒内第 {} 次，最多 {} 次）",
                    termination_text(reason), kPageRestartWindow.count(), ends, kPageRestartLimit);
  self->load_page();
}

GtkWidget* GtkShell::make_page_stopped_bar() {
  GtkWidget* bar = gtk_info_bar_new_with_buttons("重新加载页面", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_ERROR);
  GtkWidget* text = gtk_label_new(
      fmt::format(
          "页面进程在 {} 秒内反复结束，已停止自动重新加载。可重新加载页面，或退出后重新启动 "
          "Quillmere；详情见日志。",
          kPageRestartWindow.count())
          .c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(text), 0.0F);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  g_signal_connect(bar, "response", G_CALLBACK(+[](GtkInfoBar* shown, gint, gpointer self_ptr) {
                     auto* self = static_cast<GtkShell*>(self_ptr);
                     gtk_widget_hide(GTK_WIDGET(shown));
                     self->page_ends_.clear();
                     shell_log()->info("按用户要求重新加载页面");
                     self->load_page();
                   }),
                   this);
  // Hidden until needed: the window's first show_all leaves it alone.
  gtk_widget_show_all(bar);
  gtk_widget_hide(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  return bar;
}

void GtkShell::run_in_page(std::string function_body, std::string input,
                           std::function<void(Result<std::string>)> done) {
  run_on_main([this, body = std::move(function_body), input = std::move(input),
               done = std::move(done)]() mutable {
    if (!view_) {
      done(fail_shown("the main window is gone"));
      return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "input", g_variant_new_string(input.c_str()));
    auto* boxed = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments),
        nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<std::string>)>> done(
              static_cast<std::function<void(Result<std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            std::string text = error ? error->message : "the page script failed";
            if (error) g_error_free(error);
            (*done)(fail_shown(text));
            return;
          }
          char* json = jsc_value_to_json(value, 0);
          std::string text = json ? json : "null";
          g_free(json);
          g_object_unref(value);
          (*done)(std::move(text));
        },
        boxed);
  });
}

void GtkShell::create_main_window() {
  const auto& config = context_.main_window;
  auto home = config_store::app_paths();
  WebKitWebsiteDataManager* data = nullptr;
  if (home) {
    auto base = home->config_dir / "webview";
    data =
        webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                        "base-cache-directory", (base / "cache").c_str(), nullptr);
  }
  WebKitWebContext* web_context =
      data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context, std::string(kPageScheme).c_str(),
                                         on_page_request, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto* script : context_.bridge_scripts) {
    std::string source(script->text());
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_ipc_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), config.title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_window_set_titlebar(GTK_WINDOW(window_), header);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  page_stopped_bar_ = make_page_stopped_bar();
  gtk_box_pack_start(GTK_BOX(column), page_stopped_bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return on_main_window_close(*static_cast<GtkShell*>(self));
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->window_ = nullptr;
                     shell->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  load_page();
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

Result<void> GtkShell::setup() {
  auto log = shell_log();
  auto base = config_store::app_paths();
  if (!base) return fail(base.error());
  auto loaded = config_store::load_settings(*base);
  if (loaded.warning) log->error("{}", *loaded.warning);
  auto effective = config_store::resolve_paths(loaded.settings, *base);
  if (auto made = effective.ensure_dirs(); !made)
    log->warn("创建数据目录失败: {}", made.error().to_string());
  log->info("配置目录 {} / 配置文件 {}", display_path(base->config_dir),
            display_path(base->config_file));

  std::vector<std::filesystem::path> model_dirs;
  if (auto resources = resource_folder()) {
    model_dirs.push_back(*resources / "models");
    model_dirs.push_back(*resources / "resources" / "models");
  }
  auto settings = loaded.settings;
  state_ = std::make_unique<DesktopState>(*base, loaded.settings, std::move(model_dirs));
  state_->startup_warning = loaded.warning;

  emitter_ =
      std::make_shared<EventEmitter>([this](const std::string& name, const std::string& payload) {
        deliver_event(name, payload);
      });
  state_->set_emitter(emitter_);

  build_tray(*this);
  apply_title_bar_colors(*this);

  auto shortcut = desktop::register_global_shortcut(*this, settings.global_shortcut);
  if (!shortcut)
    log->warn("{}", shortcut.error().to_string());
  else if (!*shortcut)
    log->info("未启用全局快捷键");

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
    if (rc != 0) {
      record_crash(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)),
                   __FILE__, __LINE__);
      return 101;
    }
    pthread_join(thread, nullptr);
  }
  if (context_failed || !context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    return 101;
  }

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
  if (instance) instance->serve([shell = shell.get()] { shell->show_main_window(); });
  gtk_main();
  int code = shell->exit_code();
  spdlog::default_logger()->flush();
  // Jobs and tasks may still run (an ingest, a watcher); the process ends without waiting.
  std::fflush(stdout);
  _exit(code);
}

}  // namespace quillmere::desktop
