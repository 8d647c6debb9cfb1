// Feeds arbitrary bytes to the mcp.json reader and checks the invariants of validation on
// whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp/engine_tools/vault_files.hpp"
#include "mcp/mcp_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere::mcp;
  auto parsed =
      settings::parse_settings_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const McpSettings s = McpSettings::validated(*parsed);
  if (!engine_tools::validate_relative_path(s.write_dir) || s.max_write_bytes == 0)
    __builtin_trap();
  for (const auto& entry : s.write_allow_paths)
    if (!engine_tools::validate_relative_path(entry)) __builtin_trap();
  if (!s.http.empty() && settings::normalize_loopback_addr(s.http) != s.http) __builtin_trap();
  (void)s.summary();
  return 0;
}
