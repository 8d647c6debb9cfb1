/*
 * Carries HTTP requests and replies between a socket and the HTTP library, with limits on time and
 * size that span a whole request. For each request next_request comes first and resets those
 * limits; read_head then takes and checks the head, and from there read hands out a reduced head
 * followed by the body. Waits end early once the listener socket turns invalid, so a stopping
 * server is not held up by its connections. For a refused head, send_refusal writes the answer and
 * close_unread_connection discards what the client still sends.
 */
#include "mcp/connection_stream.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace quillmere::mcp::http {
namespace {

using Clock = std::chrono::steady_clock;
// The longest single poll, and so about the longest a wait goes on after the server has stopped.
constexpr auto kPollSlice = std::chrono::milliseconds(100);

// Waits until `sock` is ready for `events` or `until` passes, looking every slice whether
// the server still runs.
bool wait_socket(socket_t sock, short events, Clock::time_point until,
                 const std::atomic<socket_t>& listener) {
  while (listener != INVALID_SOCKET) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{sock, events, 0};
    const int ready = ::poll(&fd, 1, int(std::min(left, kPollSlice).count()));
    // A positive result also covers a hang-up or a socket error, which the following recv or send
    // reports. Zero means the slice ran out; like an interrupted poll, it goes round again with
    // the remaining time computed afresh.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

// A space is not among these characters, so framing_head refuses a field written as "Host : x".
bool is_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// The fields the library's parser needs to frame the body and the connection; the others
// (of any length) are read by the handlers from the head as received.
constexpr std::string_view kFramingFields[] = {"content-length", "transfer-encoding", "connection",
                                               "expect"};
constexpr size_t kMaxRequestLine = 8 * 1024;
constexpr size_t kMaxFramingValue = 1024;

// Checks a complete head (CR LF line ends already checked) and gives the request line and
// the framing fields as the library's parser is to see them. Refused: folded lines, names
// that are not tokens, a second Host or Origin, a length that is not one decimal number,
// a transfer coding other than chunked, and a length together with a transfer coding.
std::expected<std::string, HeadRefusal> framing_head(std::string_view head) {
  const auto refuse = [](int status, std::string text) {
    return std::unexpected(HeadRefusal{status, std::move(text)});
  };
  size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  if (request_line.size() > kMaxRequestLine)
    return refuse(414, "URI too long: send a request line of at most 8 KiB");
  std::string framing(request_line);
  framing += "\r\n";
  bool has_length = false;
  bool has_coding = false;
  bool has_host = false;
  bool has_origin = false;
  for (size_t start = line_end + 2; start < head.size(); start = line_end + 2) {
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    if (line.empty()) break;
    // read_head insists on a CR before each LF but lets a CR stand alone, so a stray one is caught
    // here.
    if (line.find('\r') != std::string_view::npos)
      return refuse(400, "a header line holds a bare CR");
    if (line[0] == ' ' || line[0] == '\t')
      return refuse(400, "folded header lines are not accepted: send each field on one line");
    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); }))
      return refuse(400, "a header line is not a field name, a colon and a value");
    const std::string lower = text::ascii_lowercase(name);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Host and Origin are checked for repetition only; they are not framing fields and do not
    // reach the parser's copy.
    bool* seen = lower == "host" ? &has_host : lower == "origin" ? &has_origin : nullptr;
    if (lower == "content-length") {
      // Eighteen digits stay below 2^63, so an accepted length fits a signed 64-bit integer. Signs
      // and lists such as "5, 5" fail the digit check.
      if (has_length || value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return refuse(400, "Content-Length must be given once, as one decimal number");
      has_length = true;
    } else if (lower == "transfer-encoding") {
      if (has_coding || text::ascii_lowercase(value) != "chunked")
        return refuse(501, "only the chunked transfer coding is accepted, given once");
      has_coding = true;
    } else if (seen) {
      if (*seen) return refuse(400, "the " + std::string(name) + " header is given twice");
      *seen = true;
    }
    const bool frames = std::find(std::begin(kFramingFields), std::end(kFramingFields), lower) !=
                        std::end(kFramingFields);
    // A longer value is left out, not refused. Only Connection and Expect can get here with one,
    // as the checks above hold the length to 18 digits and the coding to "chunked".
    if (frames && value.size() <= kMaxFramingValue) {
      framing += lower;
      framing += ": ";
      framing += value;
      framing += "\r\n";
    }
  }
  // Tested after the loop because the two fields may come in either order. With both present, the
  // end of the body could be read in two ways.
  if (has_length && has_coding)
    return refuse(400, "a request may not carry both Content-Length and Transfer-Encoding");
  framing += "\r\n";
  return framing;
}

}  // namespace

void send_refusal(httplib::Stream& stream, const HeadRefusal& refusal) {
  const char* reason = refusal.status == 431   ? "Request Header Fields Too Large"
                       : refusal.status == 414 ? "URI Too Long"
                       : refusal.status == 501 ? "Not Implemented"
                                               : "Bad Request";
  const std::string reply = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      refusal.status, reason, refusal.text.size(), refusal.text);
  // A write may take only part of the reply, so the loop continues from the first unsent byte and
  // gives up on an error or timeout.
  for (size_t sent = 0; sent < reply.size();) {
    const ssize_t n = stream.write(reply.data() + sent, reply.size() - sent);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

// Closing a TCP socket with unread input can reset the connection and cost the client the reply.
// So the sending side is shut first, then input is thrown away until the client closes, a second
// passes, kRequestReadBytes is reached or the server stops.
void close_unread_connection(socket_t sock, const std::atomic<socket_t>& listener) {
  ::shutdown(sock, SHUT_WR);
  const auto until = Clock::now() + std::chrono::seconds(1);
  char sink[16 * 1024];
  size_t dropped = 0;
  while (dropped < kRequestReadBytes && wait_socket(sock, POLLIN, until, listener)) {
    const ssize_t got = ::recv(sock, sink, sizeof sink, 0);
    if (got <= 0) break;
    dropped += size_t(got);
  }
}

ConnectionStream::ConnectionStream(socket_t sock, const std::atomic<socket_t>& listener,
                                   std::chrono::milliseconds read_timeout,
                                   std::chrono::milliseconds write_timeout)
    : sock_(sock),
      listener_(listener),
      read_timeout_(read_timeout),
      write_timeout_(write_timeout) {}

bool ConnectionStream::next_request(std::chrono::seconds idle) {
  // Bytes still in the buffer came in behind the previous request and start the next one, so there
  // is nothing to wait for.
  if (begin_ == end_ && !wait_socket(sock_, POLLIN, Clock::now() + idle, listener_)) return false;
  // The deadline is set after the idle wait, so a quiet connection does not use up the time of its
  // next request.
  deadline_ = Clock::now() + kRequestReadTime;
  budget_ = kRequestReadBytes;
  head_.clear();
  framing_.clear();
  framing_read_ = 0;
  return true;
}

std::optional<HeadRefusal> ConnectionStream::read_head() {
  bool line_start = true;
  while (true) {
    char c;
    // Status 0 without text marks a head that never arrived whole, as opposed to one that is
    // refused.
    if (!next_byte(c)) return HeadRefusal{0, {}};
    // The skipped bytes still count against the budget, so a stream of nothing but blank lines
    // comes to an end.
    if (head_.empty() && (c == '\r' || c == '\n')) continue;  // blank lines before a request
    if (c == '\n' && !head_.ends_with('\r'))
      return HeadRefusal{400, "each header line must end with CR LF"};
    if (head_.size() >= kMaxRequestHeadBytes)
      return HeadRefusal{431, "Request header fields too large: send at most 64 KiB of headers"};
    head_.push_back(c);
    if (c == '\n') {
      // An LF with only a CR since the previous LF ends the head: in "Host: a\r\n\r\n" the first
      // LF sets line_start and the second stops here. Body bytes after it stay in the buffer.
      if (line_start) break;
      line_start = true;
    } else if (c != '\r') {
      line_start = false;
    }
  }
  auto framing = framing_head(head_);
  if (!framing) return framing.error();
  framing_ = std::move(*framing);
  return std::nullopt;
}

// The wait ends at the read timeout or the request's deadline, whichever is earlier, so a client
// sending a byte at a time cannot stretch a request by renewing the timeout.
bool ConnectionStream::is_readable() const {
  return begin_ < end_ ||
         wait_socket(sock_, POLLIN, std::min(Clock::now() + read_timeout_, deadline_), listener_);
}

bool ConnectionStream::is_writable() const {
  return wait_socket(sock_, POLLOUT, Clock::now() + write_timeout_, listener_);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  // The parser gets the reduced head first. One call never mixes it with body bytes, so a read may
  // return less than asked for.
  if (framing_read_ < framing_.size()) {
    const size_t n = std::min(size, framing_.size() - framing_read_);
    std::memcpy(ptr, framing_.data() + framing_read_, n);
    framing_read_ += n;
    return ssize_t(n);
  }
  // fill() sets failed_ on each of its failures, an orderly close by the client included, so these
  // read as -1.
  if (begin_ == end_ && !fill()) return failed_ ? -1 : 0;
  const size_t n = std::min(size, end_ - begin_);
  std::memcpy(ptr, buffer_ + begin_, n);
  begin_ += n;
  return ssize_t(n);
}

bool ConnectionStream::fill() {
  // Called only with an empty buffer, since a successful recv overwrites it from the start.
  if (budget_ == 0 || !is_readable()) {
    failed_ = true;
    return false;
  }
  ssize_t got;
  do {
    // Asking for no more than the budget keeps the subtraction below from wrapping around.
    got = ::recv(sock_, buffer_, std::min(sizeof buffer_, budget_), 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    failed_ = true;
    return false;
  }
  budget_ -= size_t(got);
  begin_ = 0;
  end_ = size_t(got);
  return true;
}

bool ConnectionStream::next_byte(char& c) {
  if (begin_ == end_ && !fill()) return false;
  c = buffer_[begin_++];
  return true;
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a connection closed by the client an error return; otherwise SIGPIPE
    // could end the process. The count may be less than `size`.
    sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  address_of(::getpeername, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  address_of(::getsockname, ip, port);
}

// `query` picks the end of the connection to look up. On failure `ip` and `port` keep the caller's
// values, and the numeric flags avoid a name lookup that could block.
void ConnectionStream::address_of(int (*query)(int, sockaddr*, socklen_t*), std::string& ip,
                                  int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (query(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(service);
}

}  // namespace quillmere::mcp::http
