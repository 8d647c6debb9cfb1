/*
 * Lists candidate model folders in search order without checking that they exist, those beside the
 * executable before those under program-folder variables.
 */
#include "config_store/model_folders.hpp"

#include <system_error>

#include "text/unicode.hpp"

namespace quillmere::config_store {

namespace fs = std::filesystem;

std::vector<fs::path> installation_model_folders() {
  std::vector<fs::path> out;
  std::error_code ec;
  // On Linux this link points to the running executable; the error_code overload turns a failure
  // into an empty list instead of an exception.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return out;
  out.push_back(exe.parent_path() / "models");
  out.push_back(exe.parent_path() / "resources" / "models");
  return out;
}

std::vector<fs::path> model_search_folders(const config::EnvLookup& env) {
  std::vector<fs::path> out = installation_model_folders();
  for (const char* variable : {"LOCALAPPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)"}) {
    auto base = config::env_raw(variable, env);
    // Skipped variables add nothing, so the list holds at most 2 + 3 * 4 = 14 folders.
    if (!base || text::is_blank(*base)) continue;
    const fs::path root(*base);
    out.push_back(root / "Programs" / "Quillmere" / "resources" / "models");
    out.push_back(root / "Programs" / "Quillmere" / "models");
    out.push_back(root / "Quillmere" / "resources" / "models");
    out.push_back(root / "Quillmere" / "models");
  }
  return out;
}

}  // namespace quillmere::config_store
