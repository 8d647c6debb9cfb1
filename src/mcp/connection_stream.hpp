// One accepted connection of the HTTP transport: its socket as the library's stream, with a
// request head reader of our own that bounds what a request may take to arrive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace quillmere::mcp::http {

inline constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;
// A request's line, headers and body must all arrive within this time...
inline constexpr std::chrono::seconds kRequestReadTime{10};
// ...and within this many bytes, framing included.
inline constexpr size_t kRequestReadBytes = 2 * kMaxBodyBytes + 64 * 1024;
// A request head longer than this is refused with 431, and the connection closed; so are
// heads with bare line feeds, folded or repeated Host and Origin fields, and a length
// together with a transfer coding.
inline constexpr size_t kMaxRequestHeadBytes = 64 * 1024;

// Why a request head is refused; status 0 when the connection ended or timed out first.
struct HeadRefusal {
  int status = 0;
  std::string text;
};

// Answers a refused head on the connection, which is then closed.
void send_refusal(httplib::Stream& stream, const HeadRefusal& refusal);

// Closes a connection whose peer may still be sending: stops writing, then reads and drops
// what arrives for a moment, so that the reply already sent is not lost to a reset.
void close_unread_connection(socket_t sock, const std::atomic<socket_t>& listener);

// A connection's socket: buffered reads that fail once the request's deadline or byte
// budget is spent, writes that never raise SIGPIPE. Every wait ends soon after `listener`
// (the server's listening socket) is closed.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, const std::atomic<socket_t>& listener,
                   std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout);

  // Waits up to `idle` for the first byte of the next request.
  bool next_request(std::chrono::seconds idle);
  bool failed() const { return failed_; }
  // The current request's head as received (request line, fields, the blank line).
  std::string_view head() const { return head_; }

  // Reads the request's head up to its blank line and checks it; on success the parser
  // below is given only the request line and the fields that frame the body.
  std::optional<HeadRefusal> read_head();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  using Clock = std::chrono::steady_clock;

  // Refills the buffer from the socket within the request's deadline and byte budget.
  bool fill();
  bool next_byte(char& c);
  void address_of(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const;

  socket_t sock_;
  const std::atomic<socket_t>& listener_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
  Clock::time_point deadline_ = Clock::now() + kRequestReadTime;
  size_t budget_ = kRequestReadBytes;
  bool failed_ = false;
  std::string head_;
  std::string framing_;
  size_t framing_read_ = 0;
  char buffer_[16 * 1024];
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace quillmere::mcp::http
