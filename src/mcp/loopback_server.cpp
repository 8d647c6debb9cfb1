/*
 * Runs each accepted connection on a pool worker: wait for a request, read its head, let the
 * library route and answer it, and repeat until the keep-alive count, a timeout or a failure ends
 * it. Handlers are not given the stream, so two thread-local variables link them to the loop: one
 * leads to the request head, the other lets them ask for the connection to close.
 */
#include "mcp/loopback_server.hpp"

#include <sys/socket.h>

#include <chrono>

#include "async/worker_pool.hpp"
#include "files/files.hpp"

namespace quillmere::mcp::http {
namespace {

// Set by a handler on its worker when the request body was left unread.
thread_local bool t_drop_connection = false;
// The connection whose request this worker is handling.
thread_local const ConnectionStream* t_connection = nullptr;

// A worker per connection while fewer than `limit` run; the others wait in line.
class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  explicit ConnectionWorkers(size_t limit) : pool_({.max_workers = limit}) {}

  void enqueue(std::function<void()> job) override { pool_.post(std::move(job)); }
  void shutdown() override { pool_.shut_down(); }

 private:
  async::WorkerPool pool_;
};

std::chrono::milliseconds to_duration(time_t sec, time_t usec) {
  return std::chrono::milliseconds(sec * 1000 + usec / 1000);
}

}  // namespace

LoopbackServer::LoopbackServer() {
  new_task_queue = [] { return new ConnectionWorkers(kMaxConnections); };
  set_keep_alive_max_count(kKeepAliveRequests);
}

bool LoopbackServer::widen_listen_queue() {
  // Calling listen again on a listening socket changes its backlog, so the socket must already be
  // bound.
  return ::listen(svr_sock_, kListenBacklog) == 0;
}

std::string_view LoopbackServer::current_request_head() {
  if (!t_connection) return {};
  return t_connection->head();
}

void LoopbackServer::drop_connection_after_reply() {
  t_drop_connection = true;
}

bool LoopbackServer::process_and_close_socket(socket_t sock) {
  files::Fd connection(sock);
  ConnectionStream stream(sock, svr_sock_, to_duration(read_timeout_sec_, read_timeout_usec_),
                          to_duration(write_timeout_sec_, write_timeout_usec_));
  bool served = true;
  bool unread = false;
  for (size_t left = keep_alive_max_count_; left > 0; --left) {
    if (!stream.next_request(std::chrono::seconds(keep_alive_timeout_sec_))) break;
    if (auto refused = stream.read_head()) {
      // With status 0 the connection closes without a reply.
      if (refused->status != 0) send_refusal(stream, *refused);
      unread = true;
      break;
    }
    // The worker thread outlives the request, so a flag left by an earlier one must be cleared
    // first.
    t_drop_connection = false;
    t_connection = &stream;
    bool closed = false;
    served = process_request(stream, left == 1, closed, nullptr);
    t_connection = nullptr;
    // Bytes still unread would be taken for the head of the next request, so the loop must end.
    unread = stream.failed() || t_drop_connection;
    if (!served || closed || unread) break;
  }
  if (unread) close_unread_connection(sock, svr_sock_);
  ::shutdown(sock, SHUT_RDWR);
  return served;
}

}  // namespace quillmere::mcp::http
