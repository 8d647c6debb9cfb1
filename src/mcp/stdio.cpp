/*
 * Serves JSON-RPC over two C streams with two threads: the calling thread reads and parses lines,
 * and one worker runs the queued calls in order. serve_stdio checks each line and passes it to
 * StdioLoop::take, which answers pings and applies cancellations at once and queues the rest for
 * work() and handle(). Both threads send through reply(), and the first write error it records
 * ends the loop. answer_line is the route without threads, where the caller owns the session.
 */
#include "mcp/stdio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "files/files.hpp"
#include "mcp/args.hpp"
#include "mcp/message_batch.hpp"
#include "mcp/rpc.hpp"
#include "mcp/running_calls.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// An errno of 0 is reported as EIO, so a stream call that failed without setting errno never
// yields a text that reads like success.
std::string os_error_text(int error) {
  return std::strerror(error ? error : EIO);
}

// The version an `initialize` request's reply names.
std::optional<std::string> agreed_protocol_version(const Json& message, const Json& reply) {
  const Json* method = arg_member(message, "method");
  if (!method || *method != "initialize") return std::nullopt;
  // A reply without "result" names no version, so a refused `initialize` leaves the session as it
  // was.
  const Json* result = arg_member(reply, "result");
  const Json* version = result ? arg_member(*result, "protocolVersion") : nullptr;
  if (!version || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

}  // namespace

std::FILE* claim_standard_output() {
  // Text already buffered must leave through the old descriptor 1; flushed after the switch it
  // would land on standard error.
  std::fflush(stdout);
  // The lowest number allowed is 3, so the copy cannot take a closed standard slot, and
  // close-on-exec keeps it from programs started later.
  files::Fd protocol_fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    files::Fd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_fd.get() >= 0) ::dup2(null_fd.get(), STDOUT_FILENO);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (protocol_fd.get() < 0) return nullptr;
  std::FILE* out = ::fdopen(protocol_fd.get(), "w");
  if (!out) return nullptr;
  protocol_fd.release();  // the stream closes it now
  // With full buffering a short reply stays in memory until flushed, which is why reply() ends
  // with fflush.
  std::setvbuf(out, nullptr, _IOFBF, 8192);
  return out;
}

std::optional<std::string> answer_line(const McpServer& server, StdioSession& session,
                                       std::string_view line) {
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  line = text::trim(line);
  if (line.empty()) return std::nullopt;
  auto message = parse_json_value(line);
  if (!message)
    return wire_text(
        rpc_error_body(kParseError, "JSON parse failed: " + message.error().to_string()));
  // The version passed in is the one agreed before this line; an `initialize` updates the session
  // only afterwards, so it counts from the next line on.
  TransportAnswer answer = answer_value(server, *message, session.protocol_version);
  if (answer.kind == TransportAnswer::Kind::Nothing) return std::nullopt;
  if (auto agreed = agreed_protocol_version(*message, answer.body))
    session.protocol_version = std::move(agreed);
  return wire_text(answer.body);
}

namespace {

// At most this many calls, of at most this many bytes of line text, wait behind the running
// one; past that the input is read again only when the queue drains.
constexpr size_t kMaxQueuedCalls = 64;
// Four lines of 4 MiB, so 16 MiB.
constexpr size_t kMaxQueuedBytes = 4 * kMaxLineBytes;

enum class LineRead { Line, TooLong, End, Failed };

// Reads one line into `line` (without its line feed), keeping at most kMaxLineBytes of it;
// the rest of a longer line is read and dropped.
LineRead read_bounded_line(std::FILE* in, std::string& line) {
  line.clear();
  bool too_long = false;
  bool any = false;
  // An int, because EOF must stay distinct from the byte 0xFF.
  int c;
  while ((c = ::getc_unlocked(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxLineBytes)
      line.push_back(char(c));
    else
      too_long = true;
  }
  // Tested first, so a read error discards the partial line instead of passing it on as a message.
  if (c == EOF && std::ferror(in)) return LineRead::Failed;
  // A last line without a line feed still counts: "abc" at the end of input gives Line now and End
  // on the next call.
  if (!any) return LineRead::End;
  if (too_long) return LineRead::TooLong;
  // The carriage return counts towards the limit, so exactly kMaxLineBytes of text followed by CR
  // LF is TooLong.
  if (line.ends_with('\r')) line.pop_back();
  return LineRead::Line;
}

bool is_ping_request(const Json& message) {
  const Json* method = arg_member(message, "method");
  return message.is_object() && message.contains("id") && method && *method == "ping";
}

struct QueuedCall {
  Json message;
  size_t bytes = 0;
};

// The stream's two sides: the reader (the serving thread) and one worker that handles the
// queued calls in order. Replies go out whole, one line each, under one lock.
class StdioLoop {
 public:
  StdioLoop(const McpServer& server, std::FILE* out) : server_(server), out_(out) {
    // Started in the body, when every other member is already built, because work() uses the locks
    // and the queue at once.
    worker_ = std::thread([this] { work(); });
  }

  // Ends the input, waits for the queued calls; the first write failure, if any.
  std::optional<std::string> finish() {
    {
      // Set under the lock so the worker cannot miss it between testing its condition and going to
      // sleep.
      std::lock_guard guard(mutex_);
      input_ended_ = true;
    }
    changed_.notify_all();
    worker_.join();
    std::lock_guard guard(out_mutex_);
    return write_error_;
  }

  bool write_failed() {
    std::lock_guard guard(out_mutex_);
    return write_error_.has_value();
  }

  void reply(const std::string& line) {
    std::lock_guard guard(out_mutex_);
    if (write_error_) return;
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() ||
        std::fputc('\n', out_) == EOF || std::fflush(out_) != 0)
      write_error_ = os_error_text(errno);
  }

  // What the reader does with one parsed line.
  void take(Json message, size_t bytes) {
    // Cancellations and pings skip the queue, so they take effect while a long call occupies the
    // worker.
    if (is_cancellation(message)) return cancel(message);
    if (is_ping_request(message)) {
      if (auto answer = server_.handle(message)) reply(wire_text(*answer));
      return;
    }
    std::unique_lock lock(mutex_);
    // The limits are tested before the call is added, so one line may pass the byte limit: with 15
    // MiB waiting, a 4 MiB line is still taken and makes 19 MiB.
    changed_.wait(lock, [&] {
      return queue_.empty() || (queue_.size() < kMaxQueuedCalls && queued_bytes_ < kMaxQueuedBytes);
    });
    queued_bytes_ += bytes;
    queue_.push_back({std::move(message), bytes});
    changed_.notify_all();
  }

 private:
  void cancel(const Json& notification) {
    const Json* params = arg_member(notification, "params");
    if (!params) return;
    calls_.cancel(*params);
    const Json* id = arg_member(*params, "requestId");
    if (!id) return;
    // A call still waiting is dropped unanswered, as a running one is.
    std::lock_guard guard(mutex_);
    std::erase_if(queue_, [&](const QueuedCall& call) {
      const Json* queued_id = arg_member(call.message, "id");
      const bool named = queued_id && *queued_id == *id;
      // Subtracts what take() added for this call; otherwise the reader would later wait for room
      // that is already free.
      if (named) queued_bytes_ -= call.bytes;
      return named;
    });
    changed_.notify_all();
  }

  void work() {
    while (true) {
      QueuedCall call;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return input_ended_ || !queue_.empty(); });
        // Empty after the wait means the input has ended, so calls queued before the end are still
        // run.
        if (queue_.empty()) return;
        call = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= call.bytes;
      }
      changed_.notify_all();
      // Once the output is broken, the remaining calls are removed without being run, and finish()
      // need not wait for their work.
      if (write_failed()) continue;
      handle(call.message);
    }
  }

  void handle(const Json& message) {
    const Json* id = message.is_object() ? arg_member(message, "id") : nullptr;
    std::optional<RunningCalls::Entry> running;
    // A batch is an array without an id of its own, so it is not registered and runs with a token
    // that never signals.
    if (id) running.emplace(calls_, *id);
    TransportAnswer answer = answer_value(server_, message, session_.protocol_version,
                                          running ? running->token() : std::stop_token());
    // Comes before the session update, so a cancelled `initialize` changes neither the output nor
    // the agreed version.
    if (running && running->cancelled()) return;
    if (answer.kind == TransportAnswer::Kind::Nothing) return;
    if (auto agreed = agreed_protocol_version(message, answer.body))
      session_.protocol_version = std::move(agreed);
    reply(wire_text(answer.body));
  }

  const McpServer& server_;
  std::FILE* out_;
  RunningCalls calls_;
  StdioSession session_;  // the worker's alone

  std::mutex mutex_;
  // Shared by the reader waiting for room and the worker waiting for calls, hence notify_all.
  // mutex_ guards the queue, its byte count and input_ended_.
  std::condition_variable changed_;
  std::deque<QueuedCall> queue_;
  size_t queued_bytes_ = 0;
  bool input_ended_ = false;

  std::mutex out_mutex_;
  std::optional<std::string> write_error_;

  std::thread worker_;
};

}  // namespace

Result<void> serve_stdio(const McpServer& server, std::FILE* in, std::FILE* out) {
  Result<void> result;
  StdioLoop loop(server, out);
  std::string line;
  while (!loop.write_failed()) {
    // Cleared so that a failed read does not report an errno left by earlier work.
    errno = 0;
    const LineRead read = read_bounded_line(in, line);
    if (read == LineRead::End) break;
    if (read == LineRead::Failed) {
      result = fail_shown("could not read stdin: " + os_error_text(errno));
      break;
    }
    if (read == LineRead::TooLong) {
      // Sent from the reading thread, so this refusal can overtake replies to calls still in the
      // queue.
      loop.reply(wire_text(rpc_error_body(
          kInvalidRequest, fmt::format("message too long: a line holds at most {} bytes; send "
                                       "a shorter message",
                                       kMaxLineBytes))));
      continue;
    }
    if (!text::utf8::is_valid(line)) {
      loop.reply(wire_text(rpc_error_body(kParseError, "message is not UTF-8")));
      continue;
    }
    std::string_view trimmed = line;
    while (trimmed.starts_with(kBom)) trimmed.remove_prefix(kBom.size());
    trimmed = text::trim(trimmed);
    if (trimmed.empty()) continue;
    auto message = parse_json_value(trimmed);
    if (!message) {
      loop.reply(wire_text(
          rpc_error_body(kParseError, "JSON parse failed: " + message.error().to_string())));
      continue;
    }
    loop.take(std::move(*message), trimmed.size());
  }
  std::string().swap(line);
  // Must run on every way out of the loop, since destroying a joinable std::thread ends the
  // program. A write error takes precedence over a read error.
  if (auto failed = loop.finish()) return fail_shown(*failed);
  if (result) std::fflush(out);
  return result;
}

}  // namespace quillmere::mcp
