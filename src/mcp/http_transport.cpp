/*
 * Serves MCP over HTTP on a loopback address and lets a client cancel a call that is still
 * running. After bind and then run, a POST to /mcp is read under a size limit, checked by post_mcp
 * against the raw request head, parsed, and passed to answer_value, whose result decides the HTTP
 * status. Requests share the server and calls_, the record of running calls: a cancellation
 * arrives as a separate request and finds its target there. bind also stores the host that later
 * Host checks compare with, so it must finish before the first request.
 */
#include "mcp/http_transport.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mcp/args.hpp"
#include "mcp/loopback_policy.hpp"
#include "mcp/message_batch.hpp"
#include "mcp/rpc.hpp"
#include "text/compact_json.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::http {
namespace {

constexpr const char* kAllowOrigin = "access-control-allow-origin";

// Erasing first keeps a single value, because set_header adds to a multimap and browsers refuse a
// response with two of these headers.
void set_allow_origin(httplib::Response& res) {
  auto range = res.headers.equal_range(kAllowOrigin);
  res.headers.erase(range.first, range.second);
  res.set_header(kAllowOrigin, "*");
}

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
  res.set_content(wire_text(value), "application/json");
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

// Origin and Host are checked before the body is looked at, so a refused request cannot start or
// cancel a call. With a null calls, nothing is registered and a cancellation goes to answer_value
// like other messages.
void post_mcp(const McpServer& server, std::string_view head, const httplib::Request& req,
              httplib::Response& res, std::string_view listen_host, RunningCalls* calls) {
  if (!origin_allowed(raw_header_value(head, "origin")))
    return rpc_error_response(res, 403, kInvalidRequest,
                              "requests from non-local origins are rejected");
  // A web page can reach this port under a foreign name that resolves to loopback. The Host header
  // then still carries that name, which is why the Origin check alone is not enough.
  if (!host_allowed(raw_header_value(head, "host"), listen_host))
    return rpc_error_response(res, 403, kInvalidRequest,
                              "requests for a non-local Host are rejected");
  // An unprintable version counts as absent, and answer_value then receives no version. The value
  // is a view rather than a copy, so the request head must stay valid until the answer is made.
  std::optional<std::string_view> version = raw_header_value(head, "mcp-protocol-version");
  if (version && !printable_ascii(*version)) version.reset();
  if (version && !is_supported_protocol_version(*version))
    return rpc_error_response(res, 400, kInvalidRequest,
                              "unsupported MCP-Protocol-Version: " + std::string(*version));
  std::string_view body = req.body;
  if (!text::utf8::is_valid(body))
    return rpc_error_response(res, 400, kParseError, "request body is not UTF-8");
  while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto value = parse_json_value(body);
  if (!value)
    return rpc_error_response(res, 400, kParseError,
                              "JSON parse failed: " + value.error().to_string());
  // Handled before the normal path, because it has to reach a call that another request is still
  // waiting on. The reply is 202 even if params is missing.
  if (calls && is_cancellation(*value)) {
    if (const Json* params = arg_member(*value, "params")) calls->cancel(*params);
    return accepted(res);
  }
  // A batch is an array and has no id of its own, so it is not registered. It runs with an empty
  // stop token, which can never signal a stop.
  const Json* id = value->is_object() ? arg_member(*value, "id") : nullptr;
  // The optional creates the entry only when there is both a registry and an id. It lives until
  // this function returns, so the call stays registered for as long as answer_value works on it.
  std::optional<RunningCalls::Entry> running;
  if (calls && id) running.emplace(*calls, *id);
  TransportAnswer answer =
      answer_value(server, *value, version, running ? running->token() : std::stop_token());
  switch (answer.kind) {
    case TransportAnswer::Kind::Reply:
      return json_response(res, 200, answer.body);
    case TransportAnswer::Kind::Refused:
      return json_response(res, 400, answer.body);
    case TransportAnswer::Kind::Nothing:
      return accepted(res);
  }
}

HttpTransport::HttpTransport(std::shared_ptr<ToolBackend> backend) : server_(std::move(backend)) {
  http_.set_payload_max_length(kMaxBodyBytes);
  // The library's default adds SO_REUSEPORT, which would let a second server share a
  // port that is in use instead of failing to listen.
  http_.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The body is read here, whatever its transfer encoding, and refused with 413 as soon as
  // it passes the limit instead of being buffered whole.
  http_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& read_body) {
    std::string body;
    bool too_large = false;
    const bool read = read_body([&](const char* data, size_t length) {
      // Tested before appending, so body never grows past the limit: exactly kMaxBodyBytes is
      // accepted, one byte more is not. Returning false makes the library stop reading.
      too_large = body.size() + length > kMaxBodyBytes;
      if (!too_large) body.append(data, length);
      return !too_large;
    });
    // Reading fails through the limit above or in the library, which may have set 413 itself;
    // other failures become 400. The connection is dropped because unread body bytes would
    // otherwise be taken for the next request. The reply body stays empty here, and the error
    // handler fills in the text.
    if (!read) {
      LoopbackServer::drop_connection_after_reply();
      res.status = too_large || res.status == 413 ? 413 : 400;
      return;
    }
    // With a content reader the library leaves req.body empty, and req is const, so post_mcp gets
    // a copy that holds the collected body.
    httplib::Request with_body = req;
    with_body.body = std::move(body);
    post_mcp(server_, LoopbackServer::current_request_head(), with_body, res, listen_host_,
             &calls_);
  });
  http_.Get("/mcp", [](const httplib::Request&, httplib::Response& res) {
    rpc_error_response(res, 405, kMethodNotFound,
                       "this server only provides POST /mcp (no server-sent stream)");
  });
  http_.Delete("/mcp", [](const httplib::Request&, httplib::Response& res) {
    rpc_error_response(res, 405, kMethodNotFound,
                       "this server keeps no session; DELETE is meaningless");
  });
  // Answers the preflight request that a browser sends before a cross-origin JSON POST; the
  // browser may reuse the answer for 600 seconds, that is ten minutes.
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
  // Registered so that a known path with an unsupported method gives 405 instead of the library's
  // 404.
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
    // Also runs for errors the routes return themselves, so a 400 that already has a JSON body is
    // left as it is.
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

Result<void> HttpTransport::bind(const std::string& address) {
  auto [host, port] = split_address(address);
  listen_host_ = host.find(':') == std::string::npos ? host : "[" + host + "]";
  errno = 0;
  if (port == 0) {
    // The library reports failure with a negative number; raising it to 0 lets the single test
    // port_ > 0 below cover both ways of binding.
    port_ = std::max(0, http_.bind_to_any_port(host));
  } else if (http_.bind_to_port(host, port)) {
    port_ = port;
  }
  if (port_ > 0) {
    // Should this fail, the library's queue of 5 stays and the server still serves.
    (void)http_.widen_listen_queue();
    return {};
  }
  const std::string cause = errno ? std::strerror(errno) : "could not resolve to any address";
  return fail(Error::config("could not listen on " + address + " (is the port in use?): " + cause));
}

// Blocks until stop is called from another thread, which counts as success. If the loop fails
// without setting errno, EIO stands in for the cause.
Result<void> HttpTransport::run() {
  if (http_.listen_after_bind()) return {};
  return fail(Error::config(std::string("HTTP server exited unexpectedly: ") +
                            std::strerror(errno ? errno : EIO)));
}

void HttpTransport::stop() {
  if (http_.is_running()) http_.stop();
}

Result<void> serve(std::shared_ptr<ToolBackend> backend, const std::string& address) {
  HttpTransport transport(std::move(backend));
  if (auto bound = transport.bind(address); !bound) return bound;
  // The port the system chose when the address asks for any (port 0).
  const std::string shown =
      address.substr(0, address.rfind(':') + 1) + std::to_string(transport.port());
  std::fprintf(stderr, "[quillmere mcp] HTTP transport ready at http://%s/mcp (loopback only)\n",
               shown.c_str());
  std::fflush(stderr);
  auto served = transport.run();
  if (served) return fail(Error::config("HTTP server exited unexpectedly: the server stopped"));
  return served;
}

}  // namespace quillmere::mcp::http
