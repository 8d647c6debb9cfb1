#include "config_store/settings_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace quillmere::config_store {
namespace {

namespace fs = std::filesystem;

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result, which can carry a delayed write error.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// The file's bytes, nothing when it (or its folder) does not exist, or the OS error.
std::expected<std::optional<std::string>, std::error_code> read_whole(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(last_os_error());
  }
  std::string contents;
  char buffer[1 << 14];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  return contents;
}

std::error_code write_all_and_sync(const fs::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return last_os_error();
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return last_os_error();
  if (fd.close() != 0) return last_os_error();
  return {};
}

// Makes a completed rename durable; a failure here changes nothing the caller can act on.
void sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

fs::path with_extension(fs::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

}  // namespace

Result<UserSettings> read_settings(const AppPaths& paths) {
  auto contents = read_whole(paths.config_file);
  if (!contents) return fail(Error::io(paths.config_file, contents.error()));
  if (!*contents) return UserSettings::defaults();
  std::string_view text = **contents;
  if (!text::utf8::is_valid(text))
    return fail(
        Error::io(paths.config_file, std::make_error_code(std::errc::illegal_byte_sequence)));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto settings = UserSettings::deserialize(text);
  if (!settings)
    return fail(Error::config(fmt::format(
        "could not parse {}: {} (delete or rename this file, then run the desktop app once to "
        "complete setup)",
        display_path(paths.config_file), settings.error().message())));
  return settings;
}

LoadedSettings load_settings(const AppPaths& paths) {
  auto settings = read_settings(paths);
  if (settings) return {std::move(*settings), std::nullopt};

  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  fs::path backup =
      with_extension(paths.config_file, fmt::format("json.bad-{}", std::max<int64_t>(seconds, 0)));
  std::string note;
  std::error_code ec;
  fs::rename(paths.config_file, backup, ec);
  if (!ec) note = fmt::format("It was backed up as {}. ", display_path(backup));
  return {UserSettings::defaults(),
          fmt::format("Could not read the config file ({}). {}Starting with defaults; please run "
                      "the setup again.",
                      settings.error().to_string(), note)};
}

Result<void> save_settings(const UserSettings& settings, const AppPaths& paths) {
  auto resolved = resolve_paths(settings, paths);
  if (auto made = resolved.ensure_dirs(); !made) return made;
  auto json = settings.serialize();
  if (!json) return fail(json.error());

  fs::path temporary = with_extension(paths.config_file, "json.tmp");
  if (auto ec = write_all_and_sync(temporary, *json)) return fail(Error::io(temporary, ec));
  std::error_code ec;
  fs::rename(temporary, paths.config_file, ec);
  if (ec) return fail(Error::io(paths.config_file, ec));
  sync_folder(paths.config_file.parent_path());
  return {};
}

}  // namespace quillmere::config_store
