// The notes of the vault and the agent guide as protocol resources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "mcp/json_text.hpp"

namespace quillmere::mcp {

inline constexpr std::string_view kGuideUri = "quillmere://guide";
inline constexpr std::string_view kDocUriPrefix = "quillmere://doc/";
inline constexpr uint64_t kResourcePageSize = 200;

struct ResourcePage {
  std::vector<Json> resources;
  bool has_more = false;
  uint64_t next_offset = 0;
};

// The vault-relative paths ("/"-separated) of the .md/.markdown/.txt notes that a read
// serves: regular files reached without a link, skipping names that begin with "." or "~$"
// and names a read cannot name; at most eight folder levels deep, no new folder entered once
// 5000 paths are collected, and the walk stops after 100,000 entries or two seconds.
std::vector<std::string> collect_note_paths(const std::filesystem::path& vault);

ResourcePage resource_list(const std::filesystem::path& vault, uint64_t offset, uint64_t page_size);

// Keeps ASCII letters, digits and "-._~/"; every other byte becomes %XX.
std::string percent_encode_path(std::string_view path);

// The content object of one note, or the failure text of the read.
Result<Json> read_doc_resource(const std::filesystem::path& vault, const std::string& uri);

// The results of the three resource methods; resources/read fails with a text.
Json resources_list_result(const std::filesystem::path& vault, const Json& params);
Json resource_templates_result();
Result<Json> resources_read_result(const std::filesystem::path& vault, const Json& params);

}  // namespace quillmere::mcp
