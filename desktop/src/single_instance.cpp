/*
 * Lets one process per runtime folder own the desktop. acquire() tries the lock file: the winner
 * binds a Unix socket beside it, while a later start connects to that socket and writes a show
 * request. serve() answers such requests on its own thread and needs the socket that acquire()
 * opened, so it has to be called afterwards.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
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
  // The path must fit with its terminating zero: Linux has 108 bytes here, so 107 characters pass
  // and 108 give nullopt.
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Asks the running instance to show its window and waits briefly for its answer.
void ask_running_instance(const std::filesystem::path& socket_path) {
  auto address = socket_address(socket_path);
  if (!address) return;
  files::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return;
  static constexpr char kRequest[] = "show\n";
  // sizeof counts the terminating zero, so 6 - 1 = 5 bytes are sent.
  if (::write(socket.get(), kRequest, sizeof kRequest - 1) != sizeof kRequest - 1) return;
  pollfd wait{socket.get(), POLLIN, 0};
  // Waits at most two seconds. The content of the answer is not examined, and a timeout is not
  // reported.
  if (::poll(&wait, 1, 2000) > 0) {
    char answer[8];
    [[maybe_unused]] auto n = ::read(socket.get(), answer, sizeof answer);
  }
}

}  // namespace

std::filesystem::path instance_folder(const std::filesystem::path& home,
                                      const std::filesystem::path& per_user_runtime_root) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && !text::is_blank(runtime)) return runtime;
  // Started without the variable (su, cron, a bare ssh login), the session's own runtime
  // folder is still there: using it keeps one instance beside a start that had the variable.
  const std::filesystem::path per_user = per_user_runtime_root / std::to_string(::getuid());
  struct stat info {};
  // The folder must belong to this user and give no rights to group or others: mode 0700 & 077 is
  // 0 and passes, 0755 & 077 is 055 and does not.
  if (::stat(per_user.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
      (info.st_mode & 077) == 0)
    return per_user;
  return home;
}

SingleInstance::SingleInstance(std::filesystem::path folder)
    : lock_path_(folder / "quillmere-desktop.lock"),
      socket_path_(folder / "quillmere-desktop.sock") {}

SingleInstance::~SingleInstance() {
  // Shutting the socket down wakes the thread blocked in accept4, which then returns. Without it
  // the join would wait forever.
  if (listen_.get() >= 0) ::shutdown(listen_.get(), SHUT_RDWR);
  if (server_.joinable()) server_.join();
}

SingleInstance::Claim SingleInstance::acquire() {
  std::error_code ec;
  std::filesystem::create_directories(lock_path_.parent_path(), ec);
  auto lock = files::FolderLock::try_acquire(lock_path_);
  if (!lock) {
    // busy separates a lock held by another instance from one that could not be taken at all.
    if (!lock.error().busy) return Claim::Unguarded;
    ask_running_instance(socket_path_);
    return Claim::HandedOver;
  }
  // Held from here on, so a socket file found below is not that of another lock holder. It has to
  // go, as bind fails on an existing path.
  lock_.emplace(std::move(*lock));
  auto address = socket_address(socket_path_);
  if (!address) return Claim::First;  // guarded, but later starts cannot raise the window
  ::unlink(socket_path_.c_str());     // left behind by an instance that did not end cleanly
  files::Fd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // listen_ is set only when each step worked. Otherwise the claim is still First, and serve()
  // returns at once.
  if (listening.get() >= 0 &&
      ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
      ::listen(listening.get(), 4) == 0) {
    ::chmod(socket_path_.c_str(), 0600);
    listen_ = std::move(listening);
  }
  return Claim::First;
}

void SingleInstance::serve(std::function<void()> show) {
  if (listen_.get() < 0) return;
  server_ = std::thread([this, show = std::move(show)] {
    install_crash_stack_for_this_thread();
    for (;;) {
      files::Fd client(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) {
        if (errno == EINTR) continue;
        return;  // the socket was shut down
      }
      // A client that sends nothing is dropped after one second, so it cannot block later ones for
      // longer.
      pollfd wait{client.get(), POLLIN, 0};
      char request[16] = {};
      if (::poll(&wait, 1, 1000) > 0 && ::read(client.get(), request, sizeof request - 1) > 0 &&
          std::strncmp(request, "show", 4) == 0) {
        show();
        [[maybe_unused]] auto n = ::write(client.get(), "ok\n", 3);
      }
    }
  });
}

}  // namespace quillmere::desktop
