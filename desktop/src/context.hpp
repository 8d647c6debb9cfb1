// The application context: the fixed record the shell starts from — identity and version,
// the one main window, the page's content security policy, the embedded page and bridge
// scripts, the updater settings and the permission table of the page's calls to the shell's
// own facilities. Every value is fixed when the executable is built.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets.hpp"

namespace quillmere::desktop {

inline constexpr std::string_view kProductName = "Quillmere";
inline constexpr std::string_view kAppVersion = "0.1.5";
inline constexpr std::string_view kAppIdentifier = "com.quillmere.desktop";
inline constexpr std::string_view kMainWindowLabel = "main";
// The custom scheme the page is served under; its origin is the page's 'self'.
inline constexpr std::string_view kPageScheme = "quillmere";

struct WindowConfig {
  std::string label;
  std::string url;  // among the embedded page files
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
};

struct UpdaterSettings {
  std::string endpoint;  // the release manifest's HTTPS address
  std::string pubkey;    // the minisign public key that verifies packages
  std::string install_mode = "passive";
};

// A grant of the permission table: `facility` ("window") and `command` ("title"), with the URL
// patterns that scope it ("https://*"); no patterns means unscoped.
struct PermissionGrant {
  std::string facility;
  std::string command;
  std::vector<std::string> url_scope;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  std::string content_security_policy;
  UpdaterSettings updater;
  // Injected into the page at document start, in this order.
  std::vector<const EmbeddedFile*> bridge_scripts;
  std::vector<PermissionGrant> permissions;
};

AppContext build_app_context();

// Whether the page of window `label` may call `command` of the shell facility `facility`; the
// program's own commands are never looked up here.
bool shell_call_allowed(const AppContext& context, std::string_view label,
                        std::string_view facility, std::string_view command);

// Whether `url` matches one of the scope patterns of the granted opener commands.
bool url_in_scope(const AppContext& context, std::string_view url);

// Splits a page call to a shell facility, "plugin:window|set_title", into its facility and
// command; nothing for a program command.
std::optional<std::pair<std::string, std::string>> split_shell_call(std::string_view name);

}  // namespace quillmere::desktop
