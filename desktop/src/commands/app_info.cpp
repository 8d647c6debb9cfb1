/*
 * Gathers facts for the page and returns them as JSON without changing anything on disk. The three
 * reply builders are independent of one another and keep no state between calls. Trouble on the
 * way is not reported as an error: it shows as empty texts, a false flag or a zero count, so the
 * keys of a reply stay the same.
 */
#include "commands/app_info.hpp"

#include <system_error>

#include "config_store/settings_file.hpp"
#include "domain/enums.hpp"
#include "engine/status.hpp"
#include "text/unicode.hpp"

namespace quillmere::desktop::commands {
namespace fs = std::filesystem;

// Follows the link that Linux keeps for the running process. The `error_code` overload is used so
// that a failure gives an empty path and not an exception.
std::filesystem::path current_executable() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

Json app_info(const config_store::AppPaths& base, std::string_view shell_version,
              std::string_view updater_endpoint) {
  std::string config_file, data_dir, model_dir;
  // These folders follow from the settings as stored at this moment, which may differ from those
  // the running window holds in memory.
  if (auto settings = config_store::read_settings(base)) {
    auto resolved = config_store::resolve_paths(*settings, base);
    config_file = display_path(resolved.config_file);
    data_dir = display_path(resolved.data_dir);
    model_dir = display_path(resolved.model_dir);
  }
  Json out;
  out["name"] = kProductName;
  out["version"] = kAppVersion;
  out["shell_version"] = shell_version;
  out["index_version"] = engine::kIndexVersion;
  out["profile"] = "release";
  out["os"] = "linux";
  out["arch"] = "x86_64";
  out["exe"] = display_path(current_executable());
  out["config_file"] = config_file;
  out["data_dir"] = data_dir;
  out["model_dir"] = model_dir;
  out["updater_endpoint"] = updater_endpoint;
  return out;
}

Json collections() {
  struct Entry {
    domain::Collection id;
    const char* label;
    // Descriptive text for the page; nothing here evaluates it as a filter.
    const char* stage_filter;
  };
  static constexpr Entry kEntries[] = {
      {domain::Collection::All, "全部", "all active content"},
      {domain::Collection::MyOpinionLib, "我的思想库", "knowledge_stage in (opinion, digest)"},
      {domain::Collection::MaterialLib, "素材参考库", "knowledge_stage = raw"},
      {domain::Collection::TimelineLib, "时序记忆库", "any stage, ordered by time"},
      {domain::Collection::ArchiveLib, "归档历史库", "lifecycle = archived (off by default)"},
  };
  Json out = Json::array();
  for (const auto& entry : kEntries) {
    Json item;
    item["id"] = domain::to_string(entry.id);
    item["label"] = entry.label;
    item["stage_filter"] = entry.stage_filter;
    out.push_back(std::move(item));
  }
  return out;
}

Json preflight(std::string_view vault_path, const ModelLocation& model) {
  const fs::path vault(std::string(text::trim(vault_path)));
  std::error_code ec;
  // The folder is queried once and both flags derive from that one answer, so they cannot
  // contradict each other. A blank text skips the query: an empty `file_status` counts as not
  // existing.
  const auto status = vault.empty() ? fs::file_status() : fs::status(vault, ec);
  const bool exists = !vault.empty() && !ec && fs::exists(status);
  size_t file_count = 0;
  if (exists) {
    // A failed scan leaves the count at 0, so 0 can mean an empty folder or one that could not be
    // scanned.
    if (auto files = engine::scan_vault(vault)) file_count = files->size();
  }
  Json out;
  out["vault_exists"] = exists;
  out["vault_is_dir"] = exists && fs::is_directory(status);
  out["file_count"] = file_count;
  out["model_present"] = model.present;
  out["model_dir"] = display_path(model.dir);
  out["model_source"] = model.source_text;
  out["secret_supported"] = true;
  return out;
}

}  // namespace quillmere::desktop::commands
