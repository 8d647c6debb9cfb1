// A raw loopback TCP connection, for HTTP requests no well-behaved client would send.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quillmere::testing {

class RawConnection {
 public:
  explicit RawConnection(int port, const char* address = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view data);
  // Everything the server sends until it closes the connection or `wait` passes; `closed`
  // tells which.
  std::string receive_until_closed(std::chrono::milliseconds wait, bool* closed = nullptr);

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace quillmere::testing
