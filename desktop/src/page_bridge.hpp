// The bridge between the page and the native side: the page's calls of program commands and
// their replies, events delivered to the page, and page functions the native side runs. Every
// script goes to the page on the main loop, in the order it was handed over.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>

#include "app.hpp"
#include "context.hpp"

namespace quillmere::desktop {

class PageBridge {
 public:
  // `handler` answers the page's program commands on `app`'s worker pool; `context` must
  // outlive the bridge.
  PageBridge(AppHandle& app, const AppContext& context, CommandHandler handler);

  // Takes the page's calls from the "ipc" message handler of `content`. Main thread.
  void listen(WebKitUserContentManager* content);
  // The view the page lives in, or null once it is gone. Main thread.
  void set_view(WebKitWebView* view) { view_ = view; }

  // Sends the event `name` with its payload (a JSON text) to the page; from any thread.
  void deliver_event(const std::string& name, const std::string& payload_json);

  // Runs `function_body` as the body of an async function in the page, where the text
  // `input` is the local variable `input`, and hands `done` the JSON text of the value it
  // settles with, or the text of its failure. From any thread; `done` runs on the main thread.
  void run_in_page(std::string function_body, std::string input,
                   std::function<void(Result<std::string>)> done);

 private:
  static void on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                             gpointer self);
  void run_script_in_page(std::string script);
  void answer_command(std::string command, std::string args_json, std::int64_t call_id);

  AppHandle& app_;
  const AppContext& context_;
  CommandHandler handler_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace quillmere::desktop
