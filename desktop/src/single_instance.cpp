#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "crash_hook.hpp"
#include "text/unicode.hpp"

namespace quillmere::desktop {

namespace {

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Asks the running instance to show its window and waits briefly for its answer.
void ask_running_instance(const std::filesystem::path& socket_path) {
  auto address = socket_address(socket_path);
  if (!address) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
    static constexpr char kRequest[] = "show\n";
    if (::write(fd, kRequest, sizeof kRequest - 1) == sizeof kRequest - 1) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 2000) > 0) {
        char answer[8];
        [[maybe_unused]] auto n = ::read(fd, answer, sizeof answer);
      }
    }
  }
  ::close(fd);
}

}  // namespace

std::filesystem::path instance_folder(const std::filesystem::path& home) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && !text::is_blank(runtime)) return runtime;
  return home;
}

SingleInstance::SingleInstance(std::filesystem::path folder)
    : lock_path_(folder / "quillmere-desktop.lock"),
      socket_path_(folder / "quillmere-desktop.sock") {}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (server_.joinable()) server_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  // The lock is released by the system when the process ends.
}

SingleInstance::Outcome SingleInstance::acquire() {
  std::error_code ec;
  std::filesystem::create_directories(lock_path_.parent_path(), ec);
  lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return Outcome::Unguarded;
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return Outcome::Unguarded;
    ask_running_instance(socket_path_);
    return Outcome::HandedOver;
  }
  auto address = socket_address(socket_path_);
  if (!address) return Outcome::First;  // guarded, but later starts cannot raise the window
  ::unlink(socket_path_.c_str());       // left behind by an instance that did not end cleanly
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ >= 0 &&
      (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
       ::listen(listen_fd_, 4) != 0)) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  if (listen_fd_ >= 0) ::chmod(socket_path_.c_str(), 0600);
  return Outcome::First;
}

void SingleInstance::serve(std::function<void()> show) {
  if (listen_fd_ < 0) return;
  server_ = std::thread([this, show = std::move(show)] {
    install_crash_stack_for_this_thread();
    for (;;) {
      int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        return;  // the socket was shut down
      }
      pollfd wait{client, POLLIN, 0};
      char request[16] = {};
      if (::poll(&wait, 1, 1000) > 0 && ::read(client, request, sizeof request - 1) > 0 &&
          std::strncmp(request, "show", 4) == 0) {
        show();
        [[maybe_unused]] auto n = ::write(client, "ok\n", 3);
      }
      ::close(client);
    }
  });
}

}  // namespace quillmere::desktop
