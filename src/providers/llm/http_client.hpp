// A small blocking HTTP client over libcurl for the language-model client: POST with one
// total time-out covering connecting and reading the whole body, no redirects, and the
// body delivered chunk by chunk as it arrives. Safe to share between threads; connections
// are reused across requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace quillmere::providers::llm {

struct HttpHeader {
  std::string name;
  std::string value;  // may be empty: the header is then sent with an empty value
};

struct HttpPost {
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  std::stop_token cancel;  // a stop request aborts the exchange (within about a second)
};

// How an exchange ended.
enum class HttpFailure {
  None,       // the whole body was read, or the body callback asked to stop
  Build,      // the request could not be built (malformed URL and the like)
  Send,       // no response arrived (connection, TLS, time-out before the status line)
  Read,       // the response started but its body broke off
  Cancelled,  // the caller's stop request aborted it
};

struct HttpResponse {
  HttpFailure failure = HttpFailure::None;
  std::string error;  // the library's message when failure is not None
  long status = 0;    // 0 when no status line arrived
  std::string content_type;
};

// Receives each piece of the body once the status line is known; returns false to stop
// reading, which is not a failure.
using BodyChunkHandler = std::function<bool(long status, std::string_view chunk)>;
// The same for a download, with the body length the server announced (none without one).
using DownloadChunkHandler = std::function<bool(
    long status, std::optional<std::uint64_t> announced_length, std::string_view chunk)>;

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(std::chrono::milliseconds timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse post(const HttpPost& request, const BodyChunkHandler& on_chunk) const;
  // A GET of `url`; like post, it follows no redirect.
  HttpResponse get(const std::string& url, const DownloadChunkHandler& on_chunk) const;

 private:
  explicit HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  void* acquire_handle() const;
  void release_handle(void* handle) const;
  using BytesHandler = std::function<bool(void* handle, std::string_view bytes)>;
  HttpResponse perform(const std::string& url, const HttpPost* post,
                       const BytesHandler& on_bytes) const;

  std::chrono::milliseconds timeout_;
  mutable std::mutex idle_mutex_;
  mutable std::vector<void*> idle_handles_;  // easy handles keep their connection caches
};

// "401 Unauthorized"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_line(long status);

}  // namespace quillmere::providers::llm
