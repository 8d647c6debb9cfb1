#include "folder_dialog.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "error.hpp"
#include "log/logger.hpp"

namespace quillmere::desktop {

namespace {

// The folder a path typed or pasted into the folder dialog's location entry names: the text
// the user wrote, without the completion the entry proposes after it (selected, at its end),
// with "~" for the home folder and a relative path read from the dialog's current folder.
// None unless it names an existing folder.
std::optional<std::filesystem::path> typed_folder(GtkFileChooser* chooser, GtkEntry* entry) {
  std::string text = gtk_entry_get_text(entry);
  gint start = 0;
  gint end = 0;
  if (gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end) &&
      end == gtk_entry_get_text_length(entry)) {
    const char* begin = text.c_str();
    text.resize(static_cast<size_t>(g_utf8_offset_to_pointer(begin, start) - begin));
  }
  if (text.empty()) return std::nullopt;
  std::filesystem::path path(text);
  if (text == "~" || text.starts_with("~/")) {
    path = std::filesystem::path(g_get_home_dir()) / text.substr(std::min<size_t>(2, text.size()));
  } else if (path.is_relative()) {
    char* current = gtk_file_chooser_get_current_folder(chooser);
    if (!current) return std::nullopt;
    path = std::filesystem::path(current) / path;
    g_free(current);
  }
  // The folder as the dialog itself would give it: "." and ".." resolved, no trailing "/".
  GFile* file = g_file_new_for_path(path.c_str());
  char* resolved = g_file_get_path(file);
  g_object_unref(file);
  if (!resolved) return std::nullopt;
  std::filesystem::path folder(resolved);
  g_free(resolved);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

// Enter in the folder dialog's location entry chooses the folder typed there; GTK's own
// handling would only accept the entry's completion, or nothing while no folder is shown.
gboolean on_folder_dialog_key(GtkWidget* dialog, GdkEventKey* event, gpointer typed) {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter &&
      event->keyval != GDK_KEY_ISO_Enter)
    return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  // The location entry only (GTK's own entry type), not the dialog's search field.
  if (!focus || !GTK_IS_ENTRY(focus) ||
      std::string_view(G_OBJECT_TYPE_NAME(focus)) != "GtkFileChooserEntry")
    return FALSE;
  auto folder = typed_folder(GTK_FILE_CHOOSER(dialog), GTK_ENTRY(focus));
  if (!folder) return FALSE;
  log::module_logger("quillmere_desktop_lib")
      ->info("文件夹对话框：使用输入的路径 {}", display_path(*folder));
  *static_cast<std::optional<std::filesystem::path>*>(typed) = std::move(folder);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return TRUE;
}

}  // namespace

Result<std::optional<std::filesystem::path>> run_folder_dialog(GtkWindow* parent,
                                                               const std::string& title) {
  using Picked = Result<std::optional<std::filesystem::path>>;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, g_dgettext("gtk30", "_Cancel"),
      GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  std::optional<std::filesystem::path> typed;
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_folder_dialog_key), &typed);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  Picked picked = std::optional<std::filesystem::path>();
  if (response == GTK_RESPONSE_ACCEPT && typed) {
    picked = typed;
  } else if (response == GTK_RESPONSE_ACCEPT) {
    char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (chosen) {
      picked = std::optional<std::filesystem::path>(chosen);
      g_free(chosen);
    } else {
      picked = fail_shown("could not resolve the folder path: not a local folder");
    }
  }
  gtk_widget_destroy(dialog);
  return picked;
}

}  // namespace quillmere::desktop
