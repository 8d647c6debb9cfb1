#include "mcp/http_transport.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <expected>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "files/files.hpp"
#include "mcp/args.hpp"
#include "mcp/message_batch.hpp"
#include "mcp/rpc.hpp"
#include "text/compact_json.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::http {
namespace {

constexpr const char* kAllowOrigin = "access-control-allow-origin";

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

// "127.0.0.1", "localhost" or "[::1]", then nothing or a port of one to five digits; the
// text must already be lower case.
bool is_loopback_authority(std::string_view rest) {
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

bool is_loopback_origin(std::string_view origin) {
  const std::string lower = text::ascii_lowercase(origin);
  std::string_view rest = lower;
  if (!rest.starts_with("http://")) return false;
  rest.remove_prefix(7);
  return is_loopback_authority(rest);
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

// Set by a handler on its worker when the request body was left unread: the connection
// then closes after the reply instead of reading the rest as the next request.
thread_local bool t_drop_connection = false;
// The connection whose request this worker is handling.
thread_local const class ConnectionStream* t_connection = nullptr;

using Clock = std::chrono::steady_clock;
constexpr auto kPollSlice = std::chrono::milliseconds(100);

std::chrono::milliseconds to_duration(time_t sec, time_t usec) {
  return std::chrono::milliseconds(sec * 1000 + usec / 1000);
}

// Waits until `sock` is ready for `events` or `until` passes, looking every slice whether
// the server still runs.
bool wait_socket(socket_t sock, short events, Clock::time_point until,
                 const std::atomic<socket_t>& listener) {
  while (listener != INVALID_SOCKET) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{sock, events, 0};
    const int ready = ::poll(&fd, 1, int(std::min(left, kPollSlice).count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

// Why a request head is refused; status 0 when the connection ended or timed out first.
struct HeadRefusal {
  int status = 0;
  std::string text;
};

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
    bool* seen = lower == "host" ? &has_host : lower == "origin" ? &has_origin : nullptr;
    if (lower == "content-length") {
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
    if (frames && value.size() <= kMaxFramingValue) {
      framing += lower;
      framing += ": ";
      framing += value;
      framing += "\r\n";
    }
  }
  if (has_length && has_coding)
    return refuse(400, "a request may not carry both Content-Length and Transfer-Encoding");
  framing += "\r\n";
  return framing;
}

// Answers a refused head on the connection, which is then closed.
void send_refusal(httplib::Stream& stream, const HeadRefusal& refusal) {
  const char* reason = refusal.status == 431   ? "Request Header Fields Too Large"
                       : refusal.status == 414 ? "URI Too Long"
                       : refusal.status == 501 ? "Not Implemented"
                                               : "Bad Request";
  const std::string reply = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      refusal.status, reason, refusal.text.size(), refusal.text);
  for (size_t sent = 0; sent < reply.size();) {
    const ssize_t n = stream.write(reply.data() + sent, reply.size() - sent);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

// A connection's socket: buffered reads that fail once the request's deadline or byte
// budget is spent, writes that never raise SIGPIPE.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, const std::atomic<socket_t>& listener,
                   std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout)
      : sock_(sock),
        listener_(listener),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout) {}

  // Waits up to `idle` for the first byte of the next request.
  bool next_request(std::chrono::seconds idle) {
    if (begin_ == end_ && !wait_socket(sock_, POLLIN, Clock::now() + idle, listener_)) return false;
    deadline_ = Clock::now() + kRequestReadTime;
    budget_ = kRequestReadBytes;
    head_.clear();
    framing_.clear();
    framing_read_ = 0;
    return true;
  }
  bool failed() const { return failed_; }
  // The current request's head as received (request line, fields, the blank line).
  std::string_view head() const { return head_; }

  // Reads the request's head up to its blank line and checks it; on success the parser
  // below is given only the request line and the fields that frame the body.
  std::optional<HeadRefusal> read_head() {
    bool line_start = true;
    while (true) {
      char c;
      if (!next_byte(c)) return HeadRefusal{0, {}};
      if (head_.empty() && (c == '\r' || c == '\n')) continue;  // blank lines before a request
      if (c == '\n' && !head_.ends_with('\r'))
        return HeadRefusal{400, "each header line must end with CR LF"};
      if (head_.size() >= kMaxRequestHeadBytes)
        return HeadRefusal{431, "Request header fields too large: send at most 64 KiB of headers"};
      head_.push_back(c);
      if (c == '\n') {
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

  bool is_readable() const override {
    return begin_ < end_ ||
           wait_socket(sock_, POLLIN, std::min(Clock::now() + read_timeout_, deadline_), listener_);
  }
  bool is_writable() const override {
    return wait_socket(sock_, POLLOUT, Clock::now() + write_timeout_, listener_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (framing_read_ < framing_.size()) {
      const size_t n = std::min(size, framing_.size() - framing_read_);
      std::memcpy(ptr, framing_.data() + framing_read_, n);
      framing_read_ += n;
      return ssize_t(n);
    }
    if (begin_ == end_ && !fill()) return failed_ ? -1 : 0;
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return ssize_t(n);
  }

  // Refills the buffer from the socket within the request's deadline and byte budget.
  bool fill() {
    if (budget_ == 0 || !is_readable()) {
      failed_ = true;
      return false;
    }
    ssize_t got;
    do {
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

  bool next_byte(char& c) {
    if (begin_ == end_ && !fill()) return false;
    c = buffer_[begin_++];
    return true;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do {
      sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  void address_of(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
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

// Closes a connection whose peer may still be sending: stops writing, then reads and drops
// what arrives for a moment, so that the reply already sent is not lost to a reset.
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

// Starts a worker per connection while fewer than `limit` run; the others wait in line.
class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  explicit ConnectionWorkers(size_t limit) : limit_(limit) {}
  ~ConnectionWorkers() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // A worker counted idle may already be promised to an earlier job that it has not taken
    // yet, so start one whenever the waiting jobs outnumber the idle workers.
    if (jobs_.size() > idle_ && workers_.size() < limit_) workers_.emplace_back([this] { work(); });
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_)
      if (worker.joinable()) worker.join();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

LoopbackServer::LoopbackServer() {
  new_task_queue = [] { return new ConnectionWorkers(kMaxConnections); };
  set_keep_alive_max_count(kKeepAliveRequests);
}

bool LoopbackServer::widen_listen_queue() {
  return ::listen(svr_sock_, kListenBacklog) == 0;
}

std::string_view LoopbackServer::current_request_head() {
  if (!t_connection) return {};
  return t_connection->head();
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
      if (refused->status != 0) send_refusal(stream, *refused);
      unread = true;
      break;
    }
    t_drop_connection = false;
    t_connection = &stream;
    bool closed = false;
    served = process_request(stream, left == 1, closed, nullptr);
    t_connection = nullptr;
    unread = stream.failed() || t_drop_connection;
    if (!served || closed || unread) break;
  }
  if (unread) close_unread_connection(sock, svr_sock_);
  ::shutdown(sock, SHUT_RDWR);
  return served;
}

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

std::optional<std::string_view> raw_header_value(std::string_view head, std::string_view name) {
  size_t line_start = head.find("\r\n");  // past the request line
  while (line_start != std::string_view::npos) {
    line_start += 2;
    const size_t line_end = head.find("\r\n", line_start);
    if (line_end == std::string_view::npos || line_end == line_start) break;
    const std::string_view line = head.substr(line_start, line_end - line_start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        text::ascii_lowercase(line.substr(0, colon)) == text::ascii_lowercase(name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      return value;
    }
    line_start = line_end;
  }
  return std::nullopt;
}

bool origin_allowed(std::optional<std::string_view> origin) {
  if (!origin) return true;
  return printable_ascii(*origin) && is_loopback_origin(*origin);
}

bool host_allowed(std::optional<std::string_view> host, std::string_view listen_host) {
  if (!host || !printable_ascii(*host)) return false;
  const std::string lower = text::ascii_lowercase(*host);
  if (is_loopback_authority(lower)) return true;
  if (listen_host.empty() || !std::string_view(lower).starts_with(listen_host)) return false;
  // The listening address itself, then nothing or a port, as for the fixed names.
  return is_loopback_authority("localhost" + lower.substr(listen_host.size()));
}

void post_mcp(const McpServer& server, std::string_view head, const httplib::Request& req,
              httplib::Response& res, std::string_view listen_host, RunningCalls* calls) {
  if (!origin_allowed(raw_header_value(head, "origin")))
    return rpc_error_response(res, 403, kInvalidRequest,
                              "requests from non-local origins are rejected");
  if (!host_allowed(raw_header_value(head, "host"), listen_host))
    return rpc_error_response(res, 403, kInvalidRequest,
                              "requests for a non-local Host are rejected");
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
    return rpc_error_response(res, 400, kParseError, "JSON parse failed: " + value.error());
  if (calls && is_cancellation(*value)) {
    if (const Json* params = arg_member(*value, "params")) calls->cancel(*params);
    return accepted(res);
  }
  const Json* id = value->is_object() ? arg_member(*value, "id") : nullptr;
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
      too_large = body.size() + length > kMaxBodyBytes;
      if (!too_large) body.append(data, length);
      return !too_large;
    });
    if (!read) {
      t_drop_connection = true;
      res.status = too_large || res.status == 413 ? 413 : 400;
      return;
    }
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
  listen_host_ = host.find(':') == std::string::npos ? host : "[" + host + "]";
  errno = 0;
  if (port == 0) {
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

std::expected<void, std::string> serve(std::shared_ptr<ToolBackend> backend,
                                       const std::string& address) {
  HttpTransport transport(std::move(backend));
  if (auto bound = transport.bind(address); !bound) return bound;
  // The port the system chose when the address asks for any (port 0).
  const std::string shown =
      address.substr(0, address.rfind(':') + 1) + std::to_string(transport.port());
  std::fprintf(stderr, "[quillmere mcp] HTTP transport ready at http://%s/mcp (loopback only)\n",
               shown.c_str());
  std::fflush(stderr);
  auto served = transport.run();
  if (served)
    return std::unexpected(std::string("HTTP server exited unexpectedly: the server stopped"));
  return served;
}

}  // namespace quillmere::mcp::http
