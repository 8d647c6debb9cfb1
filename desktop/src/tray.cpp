/*
 * Builds the tray icon with its menu and binds the global shortcut, both of which call back into
 * the Shell. The tray host's connection signal maintains g_tray_ready, and on_main_window_close()
 * uses it to choose between hiding the window and letting it close. A shortcut text is parsed into
 * GTK's accelerator form before it is bound, and bound accelerators are remembered so that they
 * can be released again.
 */
#include "tray.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <vector>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <fmt/format.h>

#include "app_icon.hpp"
#include "log/logger.hpp"
#include "shell.hpp"
#include "text/unicode.hpp"

namespace quillmere::desktop {

namespace {

std::atomic<bool> g_tray_ready{false};
// Not locked, so registering and unregistering must happen on one thread. GtkShell sends both to
// the main thread.
std::vector<std::string> g_bound_accelerators;

std::shared_ptr<spdlog::logger> tray_log() {
  return log::module_logger("quillmere_desktop_lib::tray");
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer) {
  // exchange returns the previous value, so the ready message appears only on a change to
  // connected, not on a repeated signal.
  bool was_ready = g_tray_ready.exchange(connected != FALSE);
  if (connected && !was_ready) {
    tray_log()->info("系统托盘已就绪");
  } else if (!connected) {
    log::module_logger("quillmere_desktop_lib")
        ->warn("系统托盘创建失败，已退回「关窗即退出」: {}",
               "no tray host answered (StatusNotifierWatcher)");
  }
}

GtkWidget* menu_item(GtkWidget* menu, const char* label, std::function<void()> action) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  // The signal needs one plain pointer, so the action moves to the heap. GLib calls the destroy
  // function when the handler goes away with its item, which frees it.
  auto* boxed = new std::function<void()>(std::move(action));
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
      }),
      boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags(0));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void on_shortcut(const char*, void* shell) {
  static_cast<Shell*>(shell)->show_main_window();
}

// Spelling is matched without regard to case: CmdOrCtrl gives <Control>, while cmd alone gives
// <Super>. nullopt tells parse_shortcut() to try the word as a key.
std::optional<std::string> modifier_of(std::string_view word) {
  std::string lower = text::ascii_lowercase(word);
  if (lower == "ctrl" || lower == "control" || lower == "commandorcontrol" || lower == "cmdorctrl")
    return "<Control>";
  if (lower == "shift") return "<Shift>";
  if (lower == "alt" || lower == "option") return "<Alt>";
  if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command" || lower == "win")
    return "<Super>";
  return std::nullopt;
}

// Tries the named keys, then a single letter or digit, then F1 to F24: Esc gives Escape, K gives k
// and f5 gives F5. GDK has the last word on whether the name exists.
std::optional<std::string> key_of(std::string_view word) {
  std::string lower = text::ascii_lowercase(word);
  static const std::vector<std::pair<std::string_view, std::string_view>> kNamed{
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"plus", "plus"},
      {"minus", "minus"},
      {"comma", "comma"},
      {"period", "period"},
  };
  std::string name;
  for (auto [spelling, keysym] : kNamed)
    if (lower == spelling) name = keysym;
  if (name.empty() && word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0])))
    name = lower;
  // At least one digit must follow the f, and nothing but digits. f05 is read as 5 and gives F5,
  // while f25 is out of range and leaves the name empty.
  if (name.empty() && lower.size() >= 2 && lower[0] == 'f' &&
      lower.find_first_not_of("0123456789", 1) == std::string::npos) {
    int number = std::stoi(lower.substr(1));
    if (number >= 1 && number <= 24) name = fmt::format("F{}", number);
  }
  // GDK answers an unknown name with GDK_KEY_VoidSymbol.
  if (name.empty() || gdk_keyval_from_name(name.c_str()) == GDK_KEY_VoidSymbol) return std::nullopt;
  return name;
}

}  // namespace

bool tray_ready() {
  return g_tray_ready.load();
}

// The menu actions keep a reference to the shell, so it must outlive the tray.
void build_tray(Shell& shell) {
  // The window (and every later one) and the tray show the application's own icon.
  const auto icon_file = app_icon_file();
  if (icon_file) {
    gtk_window_set_default_icon_from_file(icon_file->c_str(), nullptr);
    if (GtkWindow* window = shell.main_window())
      gtk_window_set_icon_from_file(window, icon_file->c_str(), nullptr);
  }
  // The icon by its file's absolute path, which tray hosts accept as an icon name. No icon
  // theme path is set: with one, the indicator library faulted inside its own main-loop
  // callback while no tray host had answered (seen under the address sanitizer).
  AppIndicator* indicator =
      app_indicator_new("main-tray", icon_file ? icon_file->c_str() : "accessories-text-editor",
                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, "Quillmere");
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show = menu_item(menu, "显示主窗口", [&shell] { shell.show_main_window(); });
  // The window is raised before the event is sent. The nullptr payload becomes a JSON null.
  menu_item(menu, "更新知识库", [&shell] {
    shell.show_main_window();
    shell.emit("tray:ingest", nullptr);
  });
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  menu_item(menu, "退出", [&shell] { shell.quit(0); });
  // GTK 3 widgets start hidden, so the items have to be shown explicitly.
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // The tray host's activation of the icon (its primary action) shows the window.
  app_indicator_set_secondary_activate_target(indicator, show);
  g_signal_connect(indicator, "connection-changed", G_CALLBACK(on_connection_changed), nullptr);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The indicator lives as long as the application.
}

// Modifiers are collected in the order given and the key comes last: Ctrl+Shift+K becomes
// <Control><Shift>k. The plus key has to be spelled out as plus, since the character itself
// separates the parts.
Result<std::string> parse_shortcut(std::string_view text) {
  std::string accelerator;
  std::optional<std::string> key;
  size_t start = 0;
  // With <= a trailing separator is still examined: for Ctrl+ the start reaches 5, the size of the
  // text, and the empty last part is refused. An empty text fails the same way.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    std::string_view part =
        text::trim(text.substr(start, plus == text.npos ? text.npos : plus - start));
    if (part.empty()) return fail_shown("empty key in the combination");
    if (auto modifier = modifier_of(part)) {
      if (key) return fail_shown(fmt::format("modifier {} after the key", part));
      accelerator += *modifier;
    } else if (auto named = key_of(part)) {
      if (key) return fail_shown("more than one key in the combination");
      key = *named;
    } else {
      return fail_shown(fmt::format("unknown key {}", part));
    }
    if (plus == text.npos) break;
    start = plus + 1;
  }
  if (!key) return fail_shown("the combination has no key");
  return accelerator + *key;
}

// False means the text is blank and nothing was bound, true means the shortcut is active, and each
// failure carries a message with the combination and the reason.
Result<bool> register_global_shortcut(Shell& shell, std::string_view text) {
  std::string trimmed(text::trim(text));
  if (trimmed.empty()) return false;
  auto failure = [&](std::string_view reason) {
    return fail_shown(
        fmt::format("注册全局快捷键 {} 失败：{}。可能是另一个尚未退出的 Quillmere "
                    "实例，或其它软件占用了该组合键；"
                    "请在设置里换一个组合键。",
                    trimmed, reason));
  };
  auto accelerator = parse_shortcut(trimmed);
  if (!accelerator) return failure(accelerator.error().to_string());
#ifdef GDK_WINDOWING_X11
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
    return failure("global shortcuts need an X11 session");
#endif
  // The library is initialised once per process, and only after the display check has passed.
  // Later registrations skip it.
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    initialised = true;
  }
  // The shell's address goes to on_shortcut as user data, so the binding must not outlive the
  // shell.
  if (!keybinder_bind(accelerator->c_str(), on_shortcut, &shell))
    return failure("the combination is taken");
  // Unbinding needs the same accelerator string, not the text the user typed.
  g_bound_accelerators.push_back(*accelerator);
  tray_log()->info("全局快捷键已注册: {}", trimmed);
  return true;
}

void unregister_global_shortcuts() {
  for (const auto& accelerator : g_bound_accelerators) keybinder_unbind_all(accelerator.c_str());
  // Emptying the list makes a second call do nothing and leaves only later bindings to be
  // released.
  g_bound_accelerators.clear();
}

bool on_main_window_close(Shell& shell) {
  // With no tray host connected, a hidden window would have no icon to bring it back, so false is
  // returned and the window is left alone.
  if (!tray_ready()) return false;
  if (GtkWindow* window = shell.main_window()) gtk_widget_hide(GTK_WIDGET(window));
  return true;
}

}  // namespace quillmere::desktop
