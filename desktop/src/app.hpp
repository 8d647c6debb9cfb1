// What commands and tasks reach of the running application, from any thread: the desktop
// state, event delivery, the worker pool and the few shell facilities the native side uses.
// The window shell implements it over GTK; tests and the page's browser-test host implement it
// without a window.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jobs.hpp"
#include "state.hpp"

namespace quillmere::desktop {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual DesktopState& state() = 0;
  // Sends an event to every listener of the application, like EventEmitter::emit.
  virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;
  // Runs a task on the shell's worker pool; it may block.
  virtual void spawn(std::function<void()> task) = 0;

  // Shell facilities of the native side. Each may be called from any thread; the window
  // shell carries it out on the main loop and waits for it.
  //
  // Registers the trimmed combination ("Ctrl+Shift+Space"): true when registered, false when
  // the text is blank, or the failure text for the user. Earlier registrations stay.
  virtual Result<bool> register_global_shortcut(std::string_view text) = 0;
  virtual void unregister_global_shortcuts() = 0;
  // A native folder dialog: the chosen folder, or none when the user cancelled.
  virtual Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) = 0;
  // Opens a URI or a path with the system's default handler.
  virtual Result<void> open_with_system(const std::string& uri_or_path) = 0;
  // Shows the item in the file manager.
  virtual Result<void> reveal_in_file_manager(const std::filesystem::path& path) = 0;
  // The version of the web-view shell ("GTK 3.24.38, WebKitGTK 2.50.6").
  virtual std::string shell_version() = 0;
};

// A program command's reply: the compact JSON text of its value ("null" for success without
// data), or the failure whose display text (`Error::to_string()`) rejects the page's call.
using CommandReply = Result<std::string>;

// The command dispatcher the shell calls, on a worker thread, for every program command the
// page invokes. Nothing means the name is not one of the program's commands.
using CommandHandler = std::function<std::optional<CommandReply>(
    AppHandle& app, const std::string& command, const nlohmann::json& args)>;

}  // namespace quillmere::desktop
