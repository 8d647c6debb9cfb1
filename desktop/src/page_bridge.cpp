/*
 * Carries calls from the page to the command handler, and replies and events back to it. A posted
 * message enters at on_ipc_message, is checked for an id and goes to answer_command, which refuses
 * shell calls at once and runs other commands as a spawned task. Replies and events share
 * run_script_in_page, so they reach the page in the order they were queued on the main loop.
 * run_in_page goes the other way and returns a script's result to native code. Queued work holds a
 * raw pointer to the bridge, which must outlive it.
 */
#include "page_bridge.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "commands/dispatch.hpp"
#include "log/logger.hpp"
#include "logging.hpp"
#include "main_thread.hpp"

namespace quillmere::desktop {

namespace {

// A JavaScript string literal holding `text`; bytes that are not UTF-8 become U+FFFD.
std::string js_string(std::string_view text) {
  // JSON quoting and escaping keep the text inside the literal: a"b becomes "a\"b", so a quote in
  // a name or reply cannot end the string early and run as script.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Keeps references to the app and the context, so both must outlive the bridge.
PageBridge::PageBridge(AppHandle& app, const AppContext& context, CommandHandler handler)
    : app_(app), context_(context), handler_(std::move(handler)) {}

void PageBridge::listen(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_ipc_message), this);
}

// Queues even when called on the main thread, since a direct run would overtake scripts already
// waiting. The view is tested when the task runs, because the window may be gone by then; the
// script is then dropped.
void PageBridge::run_script_in_page(std::string script) {
  run_on_main([this, script = std::move(script)] {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// The name is quoted here, but payload_json goes in as it is and must already be valid JSON. The
// && guard drops the event quietly while the page has no transport object.
void PageBridge::deliver_event(const std::string& name, const std::string& payload_json) {
  run_script_in_page(
      fmt::format("window.__quillmereTransport&&window.__quillmereTransport.dispatch({},{});",
                  js_string(name), payload_json));
}

// A call from the page: {id, command, args}. Its reply goes back as a script that settles the
// call by its id, on the same ordered path as the events. The shell never makes script values
// of its own: WebKit reads a reply value in its shared script context, and a value made in any
// other context corrupts both heaps.
void PageBridge::on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self_ptr) {
  auto* self = static_cast<PageBridge*>(self_ptr);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(message)) return;
  // Reads one property as text or as a number. A property of another type leaves both empty, so
  // the caller sees it as missing.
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
  // The comparison is written as a negated range so that NaN fails it too. Whole numbers up to
  // this bound are exact in a double, so the cast to int64 below returns the page's own id; 0, -1
  // and 2.5 are refused.
  if (!id || !(*id >= 1 && *id <= 9007199254740991.0) || *id != std::floor(*id)) {
    log::module_logger("quillmere_desktop_lib")->warn("a page call without a valid id was ignored");
    return;
  }
  // A missing command or args becomes an empty string and is still answered, because the id is
  // known to be good.
  self->answer_command(property("command").first.value_or(""), property("args").first.value_or(""),
                       static_cast<std::int64_t>(*id));
}

void PageBridge::answer_command(std::string command, std::string args_json, std::int64_t call_id) {
  // Captures the id by value, so copies can be called from the spawned task; the script itself
  // still goes through the main loop.
  auto settle = [this, call_id](const CommandReply& answer) {
    run_script_in_page(fmt::format(
        "window.__quillmereTransport&&window.__quillmereTransport.settle({},{},{});", call_id,
        answer ? "true" : "false", js_string(answer ? *answer : answer.error().to_string())));
  };
  // Calls of the shell's own facilities are checked against the page's permission table.
  if (auto shell_call = split_shell_call(command)) {
    auto& [facility, name] = *shell_call;
    // Both branches settle with an error; the permission table only chooses which one the page
    // sees.
    if (!shell_call_allowed(context_, context_.main_window.label, facility, name)) {
      settle(fail_shown(fmt::format("{}.{} not allowed on window \"{}\"", facility, name,
                                    context_.main_window.label)));
    } else {
      settle(fail_shown(fmt::format("{}.{} is not available in this shell", facility, name)));
    }
    return;
  }
  app_.spawn([this, command = std::move(command), args_json = std::move(args_json), settle] {
    auto started = std::chrono::steady_clock::now();
    // Arguments that don't parse settle the call before the handler is involved.
    auto args = commands::parse_command_args(command, args_json);
    if (!args) {
      settle(fail(args.error()));
      return;
    }
    // An empty optional means that no handler knows the command, which is different from a command
    // that ran and failed. It is filled before the log lines and settle dereference it.
    std::optional<CommandReply> answer;
    try {
      if (handler_) answer = handler_(app_, command, *args);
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
      log::module_logger("quillmere_desktop_lib::commands")
          ->debug("command {} answered in {} ms", command, ms);
    else
      log::module_logger("quillmere_desktop_lib::commands")
          ->debug("command {} failed in {} ms: {}", command, ms, answer->error().to_string());
    settle(*answer);
  });
}

// Runs `function_body` as an async function in the page, with `input` as its argument, and calls
// `done` on the main loop with the result as JSON text or with an error.
void PageBridge::run_in_page(std::string function_body, std::string input,
                             std::function<void(Result<std::string>)> done) {
  run_on_main([this, body = std::move(function_body), input = std::move(input),
               done = std::move(done)]() mutable {
    if (!view_) {
      done(fail_shown("the main window is gone"));
      return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // g_variant_new_string needs valid UTF-8, and c_str() ends at the first NUL byte, so `input`
    // should be plain text such as JSON.
    g_variant_dict_insert_value(&arguments, "input", g_variant_new_string(input.c_str()));
    // The C callback carries one pointer, so `done` moves to the heap; the unique_ptr in the
    // callback frees it on both the error and the success path.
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
          // A result without a JSON form, such as undefined, is reported as "null", so `done`
          // still receives JSON text.
          std::string text = json ? json : "null";
          g_free(json);
          g_object_unref(value);
          (*done)(std::move(text));
        },
        boxed);
  });
}

}  // namespace quillmere::desktop
