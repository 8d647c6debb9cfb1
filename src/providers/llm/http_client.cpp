/*
 * Runs blocking HTTP exchanges on pooled libcurl easy handles and reports how each one ended. post
 * and get wrap the caller's chunk handler and go through perform, which takes a handle from the
 * pool, sets its options, runs it and hands it back. During the transfer libcurl calls
 * on_body_bytes and on_progress, which record in a Transfer why an exchange was stopped; perform
 * reads those flags afterwards to tell a deliberate stop from a failure. Threads share the idle
 * pool under a mutex, and a handle belongs to one request while it is out of the pool.
 */
#include "providers/llm/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace quillmere::providers::llm {
namespace {

// Lives on perform's stack for one exchange; libcurl gets its address as the user pointer of both
// callbacks.
struct Transfer {
  CURL* handle;
  const std::function<bool(void*, std::string_view)>* on_bytes;
  std::stop_token cancel;
  bool stopped_by_caller = false;
  bool cancelled = false;
};

long response_status(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!(*transfer->on_bytes)(transfer->handle, std::string_view(data, bytes))) {
    // Noted before aborting, since the CURLE_WRITE_ERROR that follows does not say who caused it.
    transfer->stopped_by_caller = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

// libcurl calls this while it waits as well as while bytes flow.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->cancel.stop_requested()) return 0;
  // The non-zero return makes libcurl abort the transfer; the flag lets perform report Cancelled
  // instead of a plain error.
  transfer->cancelled = true;
  return 1;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // curl_slist_append returns null on failure and leaves the old list intact, so list is
    // overwritten only on success and the destructor can still free it.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) return false;
    list = grown;
    return true;
  }
};

bool global_init_ok() {
  // The function-local static runs the initialisation once, even when several threads arrive
  // together; a failure is remembered for the rest of the process.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(std::chrono::milliseconds timeout) {
  if (!global_init_ok())
    return fail(Error::provider("could not create the HTTP client: libcurl failed to initialise"));
  std::shared_ptr<HttpClient> client(new HttpClient(timeout));
  // Making a handle now brings a failure out at creation; the handle then waits in the pool for
  // the first request.
  void* handle = curl_easy_init();
  if (!handle)
    return fail(
        Error::provider("could not create the HTTP client: libcurl could not create a handle"));
  client->release_handle(handle);
  return client;
}

HttpClient::~HttpClient() {
  for (void* handle : idle_handles_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

// Takes the most recently returned handle, or makes a new one when the pool is empty, so
// overlapping requests each get their own. The result may be null, which perform checks.
void* HttpClient::acquire_handle() const {
  {
    std::lock_guard lock(idle_mutex_);
    if (!idle_handles_.empty()) {
      void* handle = idle_handles_.back();
      idle_handles_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void HttpClient::release_handle(void* handle) const {
  // The reset drops the options that point at perform's locals but keeps the handle's live
  // connections. It needs no lock, because the handle is still this caller's alone.
  curl_easy_reset(static_cast<CURL*>(handle));
  std::lock_guard lock(idle_mutex_);
  idle_handles_.push_back(handle);
}

HttpResponse HttpClient::post(const HttpPost& request, const BodyChunkHandler& on_chunk) const {
  return perform(request.url, &request, [&](void* handle, std::string_view bytes) {
    return on_chunk(response_status(static_cast<CURL*>(handle)), bytes);
  });
}

HttpResponse HttpClient::get(const std::string& url, const DownloadChunkHandler& on_chunk) const {
  return perform(url, nullptr, [&](void* handle, std::string_view bytes) {
    // libcurl gives -1 for an unknown length; that becomes an empty optional, while an announced
    // length of 0 stays 0.
    curl_off_t length = -1;
    curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    return on_chunk(response_status(static_cast<CURL*>(handle)), announced, bytes);
  });
}

HttpResponse HttpClient::perform(const std::string& url, const HttpPost* post,
                                 const BytesHandler& on_bytes) const {
  HttpResponse response;
  CURL* curl = static_cast<CURL*>(acquire_handle());
  if (!curl) {
    response.failure = HttpFailure::Build;
    response.error = "libcurl could not create a handle";
    return response;
  }

  HeaderList headers;
  bool headers_ok = headers.add("Expect:");  // no 100-continue round trip
  for (const auto& header : post ? post->headers : std::vector<HttpHeader>{}) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    headers_ok =
        headers_ok &&
        headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }

  // Starts zeroed, so a NUL first byte after the transfer means libcurl wrote no message.
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  Transfer transfer{curl, &on_bytes, post ? post->cancel : std::stop_token()};
  CURLcode code = CURLE_OK;
  // Keeps the first error and skips the remaining options, so one test after the block covers them
  // all.
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  // A zero time-out means "no limit" to libcurl; a configured 0 seconds ends at once.
  const long timeout_ms = std::max<long>(1, static_cast<long>(timeout_.count()));
  set(CURLOPT_ERRORBUFFER, error_buffer.data());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
  // libcurl does not copy POSTFIELDS, so the request body must stay alive and unchanged until
  // curl_easy_perform returns. The explicit size lets a body contain NUL bytes.
  if (post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, post->body.c_str());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->body.size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_WRITEFUNCTION, &on_body_bytes);
  set(CURLOPT_WRITEDATA, &transfer);
  // A GET carries a default stop_token, which cannot be stopped, so the progress callback stays
  // off for it.
  if (transfer.cancel.stop_possible()) {
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &transfer);
  }

  if (code != CURLE_OK || !headers_ok) {
    response.failure = HttpFailure::Build;
    response.error = headers_ok ? curl_easy_strerror(code) : "could not add a request header";
    release_handle(curl);
    return response;
  }

  code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // This string belongs to the handle, so it is copied into the response before release_handle
  // resets it.
  char* content_type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    response.content_type = content_type;

  // Cancellation is tested first, as an aborted transfer also leaves an error in code. A write
  // error is no failure when the body handler asked for the stop.
  if (transfer.cancelled) {
    response.failure = HttpFailure::Cancelled;
    response.error = "cancelled by the caller";
  } else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped_by_caller)) {
    response.error = error_buffer[0] != '\0' ? std::string(error_buffer.data())
                                             : std::string(curl_easy_strerror(code));
    // These two codes mean the URL itself was unusable. Otherwise the status decides: a time-out
    // with status 0 is Send, the same time-out after a 200 is Read.
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
      response.failure = HttpFailure::Build;
    else
      response.failure = response.status == 0 ? HttpFailure::Send : HttpFailure::Read;
  }
  release_handle(curl);
  return response;
}

std::string status_line(long status) {
  static constexpr std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return fmt::format("{} {}", status, phrase);
  // Pads to at least three digits, so a status of 0 is written as 000.
  return fmt::format("{:03} <unknown status code>", status);
}

}  // namespace quillmere::providers::llm
