// The main window: a GTK window holding the web view that shows the embedded page, served
// from the page scheme under the context's security policy. Links that leave the page open in
// the system's handler; when the page's process ends, the page is loaded again, at most a few
// times a minute, and after that a bar offers to try again. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <vector>

#include "page_bridge.hpp"
#include "shell.hpp"

namespace quillmere::desktop {

class MainWindow {
 public:
  // `shell` and `bridge` must outlive the window.
  MainWindow(Shell& shell, PageBridge& bridge, PageLoadedHook on_page_loaded);

  // Builds the window and its view, starts loading the page and shows the window. Closing it
  // is up to the tray's close rule; destroying it ends the event loop.
  void create();
  // The window, or null before it is created and once it is gone.
  GtkWindow* window() { return window_ ? GTK_WINDOW(window_) : nullptr; }
  // Shows, un-minimises and focuses the window, when there is one.
  void show();

 private:
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  void load_page();
  GtkWidget* make_page_stopped_bar();

  Shell& shell_;
  PageBridge& bridge_;
  PageLoadedHook on_page_loaded_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Shown instead of a further reload once the page's process has ended too often.
  GtkWidget* page_stopped_bar_ = nullptr;
  // When the page's process ended, within the last kPageRestartWindow.
  std::vector<std::chrono::steady_clock::time_point> page_ends_;
};

}  // namespace quillmere::desktop
