// The protocol core: answers one JSON-RPC message. Stateless and safe to call from
// several threads at once; everything shared lives behind the tool backend.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "mcp/backend.hpp"
#include "mcp/json_text.hpp"

namespace quillmere::mcp {

class McpServer {
 public:
  explicit McpServer(std::shared_ptr<ToolBackend> backend) : backend_(std::move(backend)) {}

  // The reply, or nothing for a notification (no "id") and for "initialized". `cancel`
  // stops a tool call that can be stopped (an ask and its model request) early.
  std::optional<Json> handle(const Json& message, std::stop_token cancel = {}) const;

  ToolBackend& backend() const { return *backend_; }

 private:
  std::shared_ptr<ToolBackend> backend_;
};

// The program's version (the project's version in CMakeLists.txt), announced in serverInfo.
inline constexpr const char* kServerVersion = QUILLMERE_VERSION;

}  // namespace quillmere::mcp
