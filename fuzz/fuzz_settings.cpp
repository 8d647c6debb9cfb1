// Feeds arbitrary bytes to the mcp.json reader and validates what it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere::mcp;
  auto parsed =
      settings::parse_settings_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  McpSettings once = McpSettings::validated(*parsed);
  McpSettings twice = McpSettings::validated(once);
  // Validation leaves nothing for a second run to repair.
  if (!(once == twice)) __builtin_trap();
  (void)once.summary();
  return 0;
}
