/*
 * Serves MCP over HTTP with cpp-httplib: a client posts a JSON-RPC message or batch to /mcp and
 * gets JSON back, or an empty 202 when nothing needs an answer. The HttpTransport constructor
 * registers the routes, bind takes the port, and run then blocks until stop is called, so bind has
 * to come before run. Each POST passes through post_mcp, which checks origin, protocol version,
 * encoding and JSON in that order before the shared McpServer sees the message.
 */
#include "mcp/http.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mcp/rpc.hpp"
#include "text/compact_json.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::http {
namespace {

constexpr const char* kAllowOrigin = "access-control-allow-origin";

// Response headers form a multimap and set_header adds an entry, so an earlier value is erased
// first. Browsers reject a response that carries this header twice.
void set_allow_origin(httplib::Response& res) {
  auto range = res.headers.equal_range(kAllowOrigin);
  res.headers.erase(range.first, range.second);
  res.set_header(kAllowOrigin, "*");
}

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

bool is_loopback_origin(std::string_view origin) {
  const std::string lower = text::ascii_lowercase(origin);
  std::string_view rest = lower;
  if (!rest.starts_with("http://")) return false;
  rest.remove_prefix(7);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    std::string_view tail = rest.substr(host.size());
    if (tail.empty()) return true;
    if (tail[0] != ':') return false;
    tail.remove_prefix(1);
    if (tail.empty() || tail.size() > 5) return false;
    for (char c : tail)
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

// Messages run one after another, and replies keep their order. A message without a reply adds no
// element, so a request and a notification give an array of one, and a batch of notifications
// alone gives no value, which post_mcp turns into 202.
std::optional<Json> handle_batch(const McpServer& server, const Json& batch) {
  Json replies = Json::array();
  for (const Json& message : batch)
    if (auto reply = server.handle(message)) replies.push_back(std::move(*reply));
  if (replies.empty()) return std::nullopt;
  return replies;
}

// Splits at the last colon, because an IPv6 host contains colons itself: "[::1]:3939" gives "::1"
// and 3939. Without a colon the whole text is the host and the port is 0, which bind takes as any
// free port.
std::pair<std::string, int> split_address(const std::string& address) {
  const size_t colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  int port = 0;
  if (colon != std::string::npos) port = std::atoi(address.c_str() + colon + 1);
  return {host, port};
}

}  // namespace

void json_response(httplib::Response& res, int status, const Json& value) {
  res.status = status;
  res.set_content(text::to_compact_json(value), "application/json");
  set_allow_origin(res);
}

void rpc_error_response(httplib::Response& res, int status, int64_t code,
                        const std::string& message) {
  json_response(res, status, rpc_error_body(code, message));
}

void accepted(httplib::Response& res) {
  res.status = 202;
  res.body.clear();
  set_allow_origin(res);
}

// A missing Origin is allowed, since clients outside a browser normally send none; an Origin that
// is present must be loopback.
bool origin_allowed(const httplib::Headers& headers) {
  auto it = headers.find("origin");
  if (it == headers.end()) return true;
  const std::string& value = it->second;
  return printable_ascii(value) && is_loopback_origin(value);
}

void post_mcp(const McpServer& server, const httplib::Request& req, httplib::Response& res) {
  if (!origin_allowed(req.headers))
    return rpc_error_response(res, 403, kInvalidRequest,
                              "requests from non-local origins are rejected");
  // A version with unprintable bytes is treated as if the header were absent; it is also kept out
  // of the error message, which quotes the value.
  if (auto it = req.headers.find("mcp-protocol-version");
      it != req.headers.end() && printable_ascii(it->second) &&
      !is_supported_protocol_version(it->second))
    return rpc_error_response(res, 400, kInvalidRequest,
                              "unsupported MCP-Protocol-Version: " + it->second);
  std::string_view body = req.body;
  // Checked before parsing, so that the parser and the tools receive valid UTF-8. Leading byte
  // order marks are then skipped, as JSON does not allow them.
  if (!text::utf8::is_valid(body))
    return rpc_error_response(res, 400, kParseError, "request body is not UTF-8");
  while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto value = parse_json_value(body);
  if (!value)
    return rpc_error_response(res, 400, kParseError, "JSON parse failed: " + value.error());
  std::optional<Json> reply;
  if (value->is_array()) {
    if (value->empty()) return rpc_error_response(res, 400, kInvalidRequest, "empty batch request");
    reply = handle_batch(server, *value);
  } else {
    reply = server.handle(*value);
  }
  if (reply) return json_response(res, 200, *reply);
  accepted(res);
}

HttpTransport::HttpTransport(std::shared_ptr<ToolBackend> backend) : server_(std::move(backend)) {
  http_.set_payload_max_length(kMaxBodyBytes);
  // The library's default adds SO_REUSEPORT, which would let a second server share a
  // port that is in use instead of failing to listen.
  http_.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The handler captures this, so the transport must stay at the same address while it serves.
  http_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
    post_mcp(server_, req, res);
  });
  http_.Get("/mcp", [](const httplib::Request&, httplib::Response& res) {
    rpc_error_response(res, 405, kMethodNotFound,
                       "this server only provides POST /mcp (no server-sent stream)");
  });
  http_.Delete("/mcp", [](const httplib::Request&, httplib::Response& res) {
    rpc_error_response(res, 405, kMethodNotFound,
                       "this server keeps no session; DELETE is meaningless");
  });
  http_.Options("/mcp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    res.set_header("access-control-allow-methods", "POST, GET, DELETE, OPTIONS");
    res.set_header("access-control-allow-headers", "content-type, mcp-protocol-version, accept");
    res.set_header("access-control-max-age", "600");
    res.set_header(kAllowOrigin, "*");
  });
  http_.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain; charset=utf-8");
  });
  // Without these handlers the library would answer 404, as if the path did not exist.
  const auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
    res.status = 405;
  };
  for (const char* path : {"/mcp", "/healthz"}) {
    http_.Put(path, not_allowed);
    http_.Patch(path, not_allowed);
  }
  http_.Options("/healthz", not_allowed);
  http_.Post("/healthz", not_allowed);
  http_.Delete("/healthz", not_allowed);
  // Refusals of the HTTP layer itself (body too large or unreadable) are plain text.
  http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // The library calls this for error replies made by the handlers too. The empty-body test on
    // 400 keeps the JSON error that post_mcp has already written.
    if (res.status == 413)
      res.set_content("Failed to buffer the request body: length limit exceeded",
                      "text/plain; charset=utf-8");
    else if (res.status == 400 && res.body.empty())
      res.set_content("Failed to buffer the request body: the body could not be read",
                      "text/plain; charset=utf-8");
  });
}

HttpTransport::~HttpTransport() {
  stop();
}

std::expected<void, std::string> HttpTransport::bind(const std::string& address) {
  auto [host, port] = split_address(address);
  // Cleared so that an older error is not reported as the cause; if it is still 0 after a failure,
  // the message blames address resolution.
  errno = 0;
  if (port == 0) {
    port_ = http_.bind_to_any_port(host);
    if (port_ > 0) return {};
  } else if (http_.bind_to_port(host, port)) {
    port_ = port;
    return {};
  }
  const std::string cause = errno ? std::strerror(errno) : "could not resolve to any address";
  return std::unexpected("could not listen on " + address + " (is the port in use?): " + cause);
}

std::expected<void, std::string> HttpTransport::run() {
  if (http_.listen_after_bind()) return {};
  return std::unexpected(std::string("HTTP server exited unexpectedly: ") +
                         std::strerror(errno ? errno : EIO));
}

void HttpTransport::stop() {
  if (http_.is_running()) http_.stop();
}

// Blocks while serving and returns only with an error: nothing here calls stop, so even a clean
// end of run is reported as a failure.
std::expected<void, std::string> serve(std::shared_ptr<ToolBackend> backend,
                                       const std::string& address) {
  HttpTransport transport(std::move(backend));
  if (auto bound = transport.bind(address); !bound) return bound;
  std::fprintf(stderr, "[quillmere mcp] HTTP transport ready at http://%s/mcp (loopback only)\n",
               address.c_str());
  std::fflush(stderr);
  auto served = transport.run();
  if (served)
    return std::unexpected(std::string("HTTP server exited unexpectedly: the server stopped"));
  return served;
}

}  // namespace quillmere::mcp::http
