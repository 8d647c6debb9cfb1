// The application's own icon: one SVG (desktop/ui/icon.svg, which the page shows too) that the
// build puts into <prefix>/share/icons/hicolor/scalable/apps/quillmere.svg, beside the bin/
// folder of the executable, in the build tree and when installed.
#pragma once

#include <filesystem>
#include <optional>

namespace quillmere::desktop {

// The icon theme folder (<prefix>/share/icons) that holds the icon, found from the running
// executable; nothing when the icon is not there.
std::optional<std::filesystem::path> app_icon_theme_dir();

// The icon file itself inside that folder.
std::optional<std::filesystem::path> app_icon_file();

}  // namespace quillmere::desktop
