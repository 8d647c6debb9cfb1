// What the page is told about the application itself: its identity and folders, the five
// knowledge views, and the check of a folder before it becomes the vault.
#pragma once

#include <filesystem>
#include <string_view>

#include "commands/reply_json.hpp"
#include "config_store/paths.hpp"

namespace quillmere::desktop::commands {

inline constexpr std::string_view kProductName = "Quillmere";
inline constexpr std::string_view kAppVersion = "0.1.5";

// The twelve texts of `app_info`. The settings file is read from disk (never repaired); when
// it cannot be read the three folder texts are empty.
Json app_info(const config_store::AppPaths& base, std::string_view shell_version,
              std::string_view updater_endpoint);

// The five views with their labels and descriptions, in the order of the enumeration.
Json collections();

// Where the embedding model was looked for and found.
struct ModelLocation {
  std::filesystem::path dir;
  std::string_view source_text;  // "用户数据目录", "随安装包分发" or "缺失"
  bool present = false;
};

// The reply of `preflight` for the (untrimmed) vault text; never fails.
Json preflight(std::string_view vault_path, const ModelLocation& model);

// The running executable, or an empty path when the system cannot name it.
std::filesystem::path current_executable();

}  // namespace quillmere::desktop::commands
