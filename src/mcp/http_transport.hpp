// The loopback HTTP transport: POST /mcp carries JSON-RPC messages (one value or a batch
// array) and gets the replies in its body; no session, no server-sent stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "mcp/running_calls.hpp"
#include "mcp/server.hpp"

namespace quillmere::mcp::http {

inline constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;
// A request's line, headers and body must all arrive within this time...
inline constexpr std::chrono::seconds kRequestReadTime{10};
// ...and within this many bytes, framing included.
inline constexpr size_t kRequestReadBytes = 2 * kMaxBodyBytes + 64 * 1024;
// Connections served at once, each on its own worker; more wait for a free worker.
inline constexpr size_t kMaxConnections = 128;
// Connections the kernel holds for the accepting thread, so that a fleet of agents
// connecting at once is queued instead of reset.
inline constexpr int kListenBacklog = 512;
// Requests one kept-alive connection may carry before the server closes it.
inline constexpr size_t kKeepAliveRequests = 1000;
// A request head longer than this is refused with 431, and the connection closed; so are
// heads with bare line feeds, folded or repeated Host and Origin fields, and a length
// together with a transfer coding.
inline constexpr size_t kMaxRequestHeadBytes = 64 * 1024;

// Status, "content-type: application/json", the compact value and
// "access-control-allow-origin: *".
void json_response(httplib::Response& res, int status, const Json& value);
// The error body {"error": {"code", "message"}, "id": null, "jsonrpc": "2.0"}.
void rpc_error_response(httplib::Response& res, int status, int64_t code,
                        const std::string& message);
// 202, empty body, only the cross-origin header.
void accepted(httplib::Response& res);

// A header's first value as it came on the wire: the bytes after the colon and the blanks
// that follow it, up to the line end (trailing blanks kept, an empty value kept), or
// nothing when the head has no such field. Names compare without ASCII case.
std::optional<std::string_view> raw_header_value(std::string_view head, std::string_view name);

// No Origin header, or exactly http://127.0.0.1, http://localhost or http://[::1] with an
// optional port of one to five digits (ASCII case ignored). "null" and an empty value are
// refused: sandboxed frames and local files send "null", and the replies allow any origin
// to read them.
bool origin_allowed(std::optional<std::string_view> origin);
// A Host header of 127.0.0.1, localhost, [::1] or `listen_host` (the address the server
// listens on, as a Host names it: "127.0.0.2", "[::1]"), with an optional port (ASCII case
// ignored), so that a page whose name was rebound to this address cannot call the tools.
bool host_allowed(std::optional<std::string_view> host, std::string_view listen_host = {});

// Answers POST /mcp. `head` is the request's head as received (the request line and the
// header fields), from which the Origin, Host and MCP-Protocol-Version fields are read. With
// `calls`, a request runs under its id there and a "notifications/cancelled" stops the
// requests it names.
void post_mcp(const McpServer& server, std::string_view head, const httplib::Request& req,
              httplib::Response& res, std::string_view listen_host = {},
              RunningCalls* calls = nullptr);

// The HTTP server under the transport: each request is read under the deadline and the
// byte budget above, a connection whose request could not be read whole is closed after
// the reply, and slow or idle connections hold only their own worker.
class LoopbackServer : public httplib::Server {
 public:
  LoopbackServer();

  // Lets the bound socket queue kListenBacklog connections (the library listens with 5).
  bool widen_listen_queue();
  // The head of the request being handled on this thread, as received.
  static std::string_view current_request_head();

 private:
  bool process_and_close_socket(socket_t sock) override;
};

// An HTTP server bound to one loopback address, serving the routes of /mcp and /healthz.
class HttpTransport {
 public:
  explicit HttpTransport(std::shared_ptr<ToolBackend> backend);
  ~HttpTransport();

  // Binds "host:port" (port 0 picks a free one); fails with "could not listen on ...".
  std::expected<void, std::string> bind(const std::string& address);
  int port() const { return port_; }
  // Serves until stop(); fails with "HTTP server exited unexpectedly: ...".
  std::expected<void, std::string> run();
  void stop();

 private:
  McpServer server_;
  RunningCalls calls_;
  LoopbackServer http_;
  std::string listen_host_;
  int port_ = 0;
};

// Binds, writes the transport's ready line to standard error and serves.
std::expected<void, std::string> serve(std::shared_ptr<ToolBackend> backend,
                                       const std::string& address);

}  // namespace quillmere::mcp::http
