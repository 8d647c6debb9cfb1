// The tray icon with its menu, the global shortcut and the close-to-tray window handling.
#pragma once

#include <string>
#include <string_view>

#include "jobs.hpp"

namespace quillmere::desktop {

class Shell;

// Set while a tray host shows the tray icon; closing the main window then hides it.
bool tray_ready();

// Builds the tray icon `main-tray` with its menu (show, ingest, quit). A missing tray host is
// reported through the returned error once it is known; the application runs without tray.
void build_tray(Shell& shell);

// Turns "Ctrl+Shift+Space" into the accelerator "<Control><Shift>space"; the error names the
// part that does not parse.
Result<std::string> parse_shortcut(std::string_view text);

// Registers the trimmed combination: true when registered, false for a blank text, or the
// failure text for the user. Main thread only.
Result<bool> register_global_shortcut(Shell& shell, std::string_view text);
// Removes every combination this application registered. Main thread only.
void unregister_global_shortcuts();

// The handler of the main window's close request: true when the close was turned into hiding.
bool on_main_window_close(Shell& shell);

}  // namespace quillmere::desktop
