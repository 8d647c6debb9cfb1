// The native folder dialog. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"

namespace quillmere::desktop {

// Runs the dialog over `parent` (may be null) until the user chooses or cancels: the chosen
// folder, none when cancelled, or the failure text. A folder path typed into the dialog's
// location entry and confirmed with Enter is chosen as written.
Result<std::optional<std::filesystem::path>> run_folder_dialog(GtkWindow* parent,
                                                               const std::string& title);

}  // namespace quillmere::desktop
