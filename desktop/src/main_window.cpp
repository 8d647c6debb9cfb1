/*
 * Builds the GTK window around a WebKit view and answers the view's callbacks. create() wires the
 * page scheme, the bridge and the signals before load_page() starts the first load, whose requests
 * then come back through on_page_request. Navigation away from the page scheme is stopped in
 * on_decide_policy. When the page's process ends, recent ends are counted in page_ends_ to choose
 * between another load and the bar with the reload button. The callbacks receive the MainWindow as
 * a raw pointer, so it has to stay at one address and outlive the view and its context.
 */
#include "main_window.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "assets.hpp"
#include "config_store/paths.hpp"
#include "log/logger.hpp"
#include "tray.hpp"

namespace quillmere::desktop {

namespace {

std::shared_ptr<spdlog::logger> shell_log() {
  return log::module_logger("quillmere_desktop_lib");
}

// The page is reloaded after its process ends at most this often within the window; a process
// that keeps ending is left stopped, with a message and a button to try again.
constexpr size_t kPageRestartLimit = 3;
constexpr auto kPageRestartWindow = std::chrono::seconds(60);

// Returns the word that completes the log phrase about how the page's process ended.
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

}  // namespace

// Makes no widgets; create() does that, and show() does nothing before it.
MainWindow::MainWindow(Shell& shell, PageBridge& bridge, PageLoadedHook on_page_loaded)
    : shell_(shell), bridge_(bridge), on_page_loaded_(std::move(on_page_loaded)) {}

// Answers a request of the page scheme from the embedded files. An empty path or "/" stands for
// the configured start page, and an unknown path fails with a not-found error instead of an empty
// page.
void MainWindow::on_page_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = self->shell_.context().main_window.url;
  const EmbeddedFile* file = find_page_file(path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream borrows the bytes, as the null destroy function shows, so the embedded data must
  // stay in memory while WebKit reads it.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->bytes, static_cast<gssize>(file->size), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size));
  webkit_uri_scheme_response_set_content_type(response, file->media_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The security policy travels as a header on each file served, so a change in the context's
  // policy takes effect here without touching the page.
  soup_message_headers_append(headers, "Content-Security-Policy",
                              self->shell_.context().content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", file->media_type);
  // The response takes ownership of the headers, which is why they are not released below, unlike
  // the response and the stream.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  // A response decision is not a navigation decision, so it must leave before the cast below.
  // FALSE hands the choice back to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  // The colon is part of the comparison so that a longer scheme beginning with the same letters is
  // not taken for the page's own.
  if (uri.starts_with(std::string(kPageScheme) + ":")) return FALSE;
  // Links that leave the page open in the system's handler; the window stays on the page.
  bool external =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  if (external) {
    // The list limits what reaches the system's handler: a "file:" link, for example, is refused
    // and nothing opens. The same holds for a navigation that asks for no new window and has
    // neither Ctrl nor Shift held.
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
      if (uri.starts_with(scheme)) {
        (void)self->shell_.open_with_system(uri);
        break;
      }
  }
  webkit_policy_decision_ignore(decision);
  // TRUE tells WebKit that the decision has been made, here by the ignore call above.
  return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  shell_log()->debug("页面已加载");
  auto* self = static_cast<MainWindow*>(self_ptr);
  // Taking the hook out before the call makes it run once: later loads, such as those after a page
  // process ended, find it empty.
  if (auto hook = std::exchange(self->on_page_loaded_, nullptr)) hook(self->shell_);
}

void MainWindow::load_page() {
  // The configured url has to begin with "/", since it follows the host directly: "/index.html"
  // gives "<scheme>://localhost/index.html".
  std::string url = fmt::format("{}://localhost{}", kPageScheme, shell_.context().main_window.url);
  webkit_web_view_load_uri(view_, url.c_str());
}

// The page's process ended (a crash, the memory limit, a kill): the window would keep its last
// frame and answer nothing, so the page is loaded again in a new process.
void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  auto now = std::chrono::steady_clock::now();
  // Forgets ends older than the window, then counts the present one. Ends at 0, 10 and 20 seconds
  // each reload the page; one at 30 makes four, above the limit of three, and shows the bar. Had
  // the fourth come at 61 seconds, the one at 0 would have been dropped and the page reloaded.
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

GtkWidget* MainWindow::make_page_stopped_bar() {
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
                     auto* self = static_cast<MainWindow*>(self_ptr);
                     gtk_widget_hide(GTK_WIDGET(shown));
                     // Clearing the record gives the page its full number of automatic reloads
                     // again; otherwise the next end within the window would bring the bar
                     // straight back.
                     self->page_ends_.clear();
                     shell_log()->info("按用户要求重新加载页面");
                     self->load_page();
                   }),
                   this);
  // Hidden until needed: the window's first show_all leaves it alone.
  gtk_widget_show_all(bar);
  // The label and button stay marked visible, so showing the bar alone later reveals them too. The
  // no-show-all flag has to come after the show_all above, which would otherwise skip the bar.
  gtk_widget_hide(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  return bar;
}

void MainWindow::create() {
  const auto& config = shell_.context().main_window;
  auto home = config_store::app_paths();
  // Stays null when no home folder is found; the view then runs on a context with WebKit's default
  // storage places.
  WebKitWebsiteDataManager* data = nullptr;
  if (home) {
    auto base = home->config_dir / "webview";
    data =
        webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                        "base-cache-directory", (base / "cache").c_str(), nullptr);
  }
  WebKitWebContext* web_context =
      data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  // Registered before the first load, which already uses this scheme.
  webkit_web_context_register_uri_scheme(web_context, std::string(kPageScheme).c_str(),
                                         on_page_request, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The scripts run at document start, ahead of the page's own, and in the top frame but not in
  // nested ones. The manager keeps its own reference, so the local one is dropped.
  for (const auto* script : shell_.context().bridge_scripts) {
    std::string source(script->text());
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  bridge_.listen(content);

  // Context and content manager can be set only while the view is constructed, so both must be
  // ready by now.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  bridge_.set_view(view_);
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
  // The mask makes GTK read just the two minimum fields of `hints`.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  page_stopped_bar_ = make_page_stopped_bar();
  gtk_box_pack_start(GTK_BOX(column), page_stopped_bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);
  // The returned value decides: TRUE keeps the window alive, FALSE lets GTK go on to destroy it.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return on_main_window_close(static_cast<MainWindow*>(self)->shell_);
                   }),
                   this);
  // Clears the pointers before ending the loop, so show() and bridge scripts still in the queue
  // find no window or view instead of a destroyed one.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<MainWindow*>(self);
                     window->window_ = nullptr;
                     window->view_ = nullptr;
                     window->bridge_.set_view(nullptr);
                     gtk_main_quit();
                   }),
                   this);

  load_page();
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::show() {
  // After the window is destroyed this is a no-op, so late callers need no check of their own.
  if (!window_) return;
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

}  // namespace quillmere::desktop
