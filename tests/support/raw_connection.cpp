/*
 * Sends bytes exactly as given over a blocking IPv4 socket and reads whatever comes back, with no
 * HTTP handling in between.
 */
#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere::testing {

RawConnection::RawConnection(int port, const char* address)
    : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, address, &peer.sin_addr);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
}

RawConnection::~RawConnection() {
  ::close(fd_);
}

bool RawConnection::send(std::string_view data) {
  while (!data.empty()) {
    // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error instead of a process-ending SIGPIPE.
    const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(size_t(sent));
  }
  return true;
}

std::string RawConnection::receive_until_closed(std::chrono::milliseconds wait, bool* closed) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + wait;
  while (true) {
    // Recomputed each round, so `wait` bounds the whole read, not each pause.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd fd{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, int(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      // Written only here, so the caller must start it as false to recognise a timeout.
      if (closed) *closed = true;
      break;
    }
    out.append(buffer, size_t(got));
  }
  return out;
}

}  // namespace quillmere::testing
