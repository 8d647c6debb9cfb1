// The loopback HTTP transport: POST /mcp carries JSON-RPC messages (one value or a batch
// array) and gets the replies in its body; no session, no server-sent stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

#include "error.hpp"
#include "mcp/loopback_server.hpp"
#include "mcp/running_calls.hpp"
#include "mcp/server.hpp"

namespace quillmere::mcp::http {

// Status, "content-type: application/json", the compact value and
// "access-control-allow-origin: *".
void json_response(httplib::Response& res, int status, const Json& value);
// The error body {"error": {"code", "message"}, "id": null, "jsonrpc": "2.0"}.
void rpc_error_response(httplib::Response& res, int status, int64_t code,
                        const std::string& message);
// 202, empty body, only the cross-origin header.
void accepted(httplib::Response& res);

// Answers POST /mcp. `head` is the request's head as received (the request line and the
// header fields), from which the Origin, Host and MCP-Protocol-Version fields are read. With
// `calls`, a request runs under its id there and a "notifications/cancelled" stops the
// requests it names.
void post_mcp(const McpServer& server, std::string_view head, const httplib::Request& req,
              httplib::Response& res, std::string_view listen_host = {},
              RunningCalls* calls = nullptr);

// An HTTP server bound to one loopback address, serving the routes of /mcp and /healthz.
class HttpTransport {
 public:
  explicit HttpTransport(std::shared_ptr<ToolBackend> backend);
  ~HttpTransport();

  // Binds "host:port" (port 0 picks a free one); fails with a Config error "could not listen
  // on ...". The messages of these failures are shown as they stand.
  Result<void> bind(const std::string& address);
  int port() const { return port_; }
  // Serves until stop(); fails with a Config error "HTTP server exited unexpectedly: ...".
  Result<void> run();
  void stop();

 private:
  McpServer server_;
  RunningCalls calls_;
  LoopbackServer http_;
  std::string listen_host_;
  int port_ = 0;
};

// Binds, writes the transport's ready line to standard error and serves.
Result<void> serve(std::shared_ptr<ToolBackend> backend, const std::string& address);

}  // namespace quillmere::mcp::http
