/*
 * Colours the main window's header bar by giving it a style class and loading one small style
 * sheet per entry of kColours for the whole screen. The sheets select on that class, so header
 * bars without it are not matched. When the window or its header bar is missing, a warning is
 * logged and nothing is changed.
 */
#include "theme.hpp"

#include <gtk/gtk.h>

#include <array>

#include <fmt/format.h>

#include "log/logger.hpp"
#include "shell.hpp"

namespace quillmere::desktop {

namespace {

struct TitleBarColour {
  std::string_view what;
  std::string_view css;
};

// Caption, text and border, in this order.
constexpr std::array<TitleBarColour, 3> kColours{{
    {"caption", "headerbar.quillmere { background: #0D3123; background-image: none; }"},
    {"text",
     "headerbar.quillmere, headerbar.quillmere .title, headerbar.quillmere button "
     "{ color: #DCEBE0; }"},
    {"border", "headerbar.quillmere { border-color: #0D3123; box-shadow: none; }"},
}};

}  // namespace

void apply_title_bar_colors(Shell& shell) {
  auto log = log::module_logger("quillmere_desktop_lib::theme");
  GtkWindow* window = shell.main_window();
  if (!window) {
    log->warn("没找到 main 窗口，跳过标题栏配色");
    return;
  }
  GtkWidget* header = gtk_window_get_titlebar(window);
  if (!header) {
    log->warn("取不到窗口句柄，跳过标题栏配色");
    return;
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(header), "quillmere");
  GdkScreen* screen = gtk_widget_get_screen(header);
  for (const auto& colour : kColours) {
    // Each sheet has its own provider, so one that fails to load leaves the others in effect.
    GtkCssProvider* provider = gtk_css_provider_new();
    GError* error = nullptr;
    if (gtk_css_provider_load_from_data(provider, colour.css.data(),
                                        static_cast<gssize>(colour.css.size()), &error)) {
      gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    } else {
      log->debug("标题栏颜色（{}）未生效: {}（系统不支持时忽略）", colour.what,
                 error ? error->message : "?");
      if (error) g_error_free(error);
    }
    // The screen keeps its own reference to an added provider. Dropping ours frees only one that
    // failed to load.
    g_object_unref(provider);
  }
}

}  // namespace quillmere::desktop
