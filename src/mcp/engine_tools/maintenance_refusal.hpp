// The maintenance tools' own refusal when maintenance is off or the server is read-only.
#pragma once

#include <string_view>

namespace quillmere::mcp::engine_tools {

inline constexpr std::string_view kMaintenanceDisabledMessage =
    "maintenance tools are disabled: set {\"allow_maintenance\": true} in mcp.json and restart "
    "this server";

}  // namespace quillmere::mcp::engine_tools
