// The HTTP server under the transport: the library's server with our own connection loop,
// request head reader and connection workers.
#pragma once

#include <cstddef>
#include <string_view>

#include <httplib.h>

#include "mcp/connection_stream.hpp"

namespace quillmere::mcp::http {

// Connections served at once, each on its own worker; more wait for a free worker.
inline constexpr size_t kMaxConnections = 128;
// Connections the kernel holds for the accepting thread, so that a fleet of agents
// connecting at once is queued instead of reset.
inline constexpr int kListenBacklog = 512;
// Requests one kept-alive connection may carry before the server closes it.
inline constexpr size_t kKeepAliveRequests = 1000;

// Each request is read under the deadline and the byte budget of connection_stream.hpp, a
// connection whose request could not be read whole is closed after the reply, and slow or
// idle connections hold only their own worker.
class LoopbackServer : public httplib::Server {
 public:
  LoopbackServer();

  // Lets the bound socket queue kListenBacklog connections (the library listens with 5).
  bool widen_listen_queue();
  // The head of the request being handled on this thread, as received.
  static std::string_view current_request_head();
  // Called by a handler that left the request body unread: the connection then closes after
  // the reply instead of reading the rest as the next request.
  static void drop_connection_after_reply();

 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace quillmere::mcp::http
