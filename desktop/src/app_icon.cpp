/*
 * Locates the icon relative to the running executable through Linux's /proc, so the working
 * directory plays no part.
 */
#include "app_icon.hpp"

#include <system_error>

namespace quillmere::desktop {
namespace fs = std::filesystem;

namespace {
constexpr const char* kIconInTheme = "hicolor/scalable/apps/quillmere.svg";
}

std::optional<fs::path> app_icon_theme_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // With /opt/q/bin/app, the two parent steps drop the file name and then bin, giving
  // /opt/q/share/icons.
  fs::path theme = exe.parent_path().parent_path() / "share" / "icons";
  if (!fs::is_regular_file(theme / kIconInTheme, ec)) return std::nullopt;
  return theme;
}

std::optional<fs::path> app_icon_file() {
  auto theme = app_icon_theme_dir();
  if (!theme) return std::nullopt;
  return *theme / kIconInTheme;
}

}  // namespace quillmere::desktop
