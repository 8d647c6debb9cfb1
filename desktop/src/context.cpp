/*
 * Builds the record the shell starts from and answers permission questions about it.
 * build_app_context fills the fixed values and flattens a static table of facilities and commands
 * into one grant per pair, then adds the URL-opening grants. A page call's name goes through
 * split_shell_call, and the resulting pair can be looked up with shell_call_allowed. That lookup
 * ignores URL patterns, so a URL needs the separate url_in_scope check. The query functions only
 * read the context passed to them and keep no state.
 */
#include "context.hpp"

#include <array>

#ifndef QUILLMERE_UPDATER_ENDPOINT
// Defined only when the build has not already set it, so a compiler definition overrides this
// default.
#define QUILLMERE_UPDATER_ENDPOINT "https://quillmere.invalid/releases/latest.json"
#endif
#ifndef QUILLMERE_UPDATER_PUBKEY
#define QUILLMERE_UPDATER_PUBKEY ""
#endif

namespace quillmere::desktop {

namespace {

// Holds views, not copies, so entries must point at text that lives as long as the table, as
// string literals do.
struct FacilityCommands {
  std::string_view facility;
  std::vector<std::string_view> commands;
};

// The resolved table: what the main window's page may call of the shell's facilities.
const std::vector<FacilityCommands>& granted_commands() {
  // Built once, on the first call, and shared by reference afterwards. Adding a command here
  // grants it to the main window without any URL scope.
  static const std::vector<FacilityCommands> table{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "start_dragging",
        "theme",
        "title"}},
  };
  return table;
}

bool matches_pattern(std::string_view text, std::string_view pattern) {
  // '*' stands for any run of characters.
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return text == pattern;
  std::string_view head = pattern.substr(0, star);
  if (!text.starts_with(head)) return false;
  text.remove_prefix(head.size());
  std::string_view rest = pattern.substr(star + 1);
  // The bound is inclusive so that a star can take all the remaining text, or nothing when none
  // remains. Each further star nests another such loop, so patterns with many stars get costly.
  for (size_t skip = 0; skip <= text.size(); ++skip)
    if (matches_pattern(text.substr(skip), rest)) return true;
  return false;
}

}  // namespace

AppContext build_app_context() {
  AppContext c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kAppVersion);
  c.identifier = std::string(kAppIdentifier);
  // Designated initializers must keep the field order of WindowConfig; resizable and decorations
  // are not named and stay true.
  c.main_window = WindowConfig{
      .label = std::string(kMainWindowLabel),
      .url = "/index.html",
      .title = std::string(kProductName),
      .width = 1320,
      .height = 860,
      .min_width = 900,
      .min_height = 600,
      .center = true,
  };
  // The page reaches only its own origin and the native IPC; the shell's asset protocol is off.
  c.content_security_policy =
      "default-src 'self' ipc:; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self'";
  c.updater = UpdaterSettings{QUILLMERE_UPDATER_ENDPOINT, QUILLMERE_UPDATER_PUBKEY, "passive"};
  // The transport script comes before the bridge because injection follows this order. A name that
  // is not found is skipped silently, and the stored pointers do not own their files.
  for (auto name : {"/transport_webkit.js", "/bridge.js"})
    if (const auto* script = find_bridge_file(name)) c.bridge_scripts.push_back(script);
  for (const auto& [facility, commands] : granted_commands())
    for (auto command : commands)
      c.permissions.push_back({std::string(facility), std::string(command), {}});
  c.permissions.push_back({"opener", "open_url", {}});
  // These patterns are the only ones url_in_scope can match; the grant above has none and so
  // contributes nothing there.
  c.permissions.push_back({"opener", "open_url", {"obsidian://*", "https://*"}});
  return c;
}

bool shell_call_allowed(const AppContext& context, std::string_view label,
                        std::string_view facility, std::string_view command) {
  // The grants belong to the main window alone, so any other label is refused before the table is
  // read.
  if (label != context.main_window.label) return false;
  for (const auto& grant : context.permissions)
    if (grant.facility == facility && grant.command == command) return true;
  return false;
}

bool url_in_scope(const AppContext& context, std::string_view url) {
  for (const auto& grant : context.permissions)
    if (grant.facility == "opener" && grant.command == "open_url")
      for (const auto& pattern : grant.url_scope)
        if (matches_pattern(url, pattern)) return true;
  return false;
}

// Returns copies, so the result may outlive the name. "plugin:window|set_title" gives "window" and
// "set_title"; only the first bar splits, and later ones stay in the command.
std::optional<std::pair<std::string, std::string>> split_shell_call(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  size_t bar = name.find('|');
  // Without a bar the command is empty, which no grant in the built table matches, so the call is
  // refused rather than taken for a program command.
  if (bar == std::string_view::npos)
    return std::pair<std::string, std::string>{std::string(name), ""};
  return std::pair<std::string, std::string>{std::string(name.substr(0, bar)),
                                             std::string(name.substr(bar + 1))};
}

}  // namespace quillmere::desktop
