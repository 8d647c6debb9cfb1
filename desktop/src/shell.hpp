// The desktop shell: one GTK window holding the web view with the embedded page, the bridge
// between the page and the native side, and the application handle that commands and tasks use.
// Every GTK and WebKit call happens on the main thread; other threads hand work over to it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "app.hpp"
#include "context.hpp"

namespace quillmere::desktop {

class SingleInstance;

class Shell : public AppHandle {
 public:
  virtual ~Shell() = default;

  // The main window, or null when it does not exist (any thread may ask, only the main
  // thread may use it).
  virtual GtkWindow* main_window() = 0;
  // Shows, un-minimises and focuses the main window; from any thread.
  virtual void show_main_window() = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void quit(int code) = 0;
  virtual const AppContext& context() const = 0;

  // Runs `function_body` as the body of an async function in the page, where the text
  // `input` is the local variable `input`, and hands `done` the JSON text of the value it
  // settles with, or the text of its failure. From any thread; `done` runs on the main thread.
  virtual void run_in_page(std::string function_body, std::string input,
                           std::function<void(Result<std::string>)> done) = 0;
};

// Called once on the main thread when the page has first finished loading.
using PageLoadedHook = std::function<void(Shell&)>;

// The desktop application after the single-instance guard: log file and crash hook, the shell,
// the application context (built on a thread with an 8 MiB stack), the window and the event
// loop. `handler` answers the page's program commands; `on_page_loaded` lets a test harness
// drive the window. Returns the process's exit code.
int run(CommandHandler handler, SingleInstance* instance, PageLoadedHook on_page_loaded = {});

}  // namespace quillmere::desktop
