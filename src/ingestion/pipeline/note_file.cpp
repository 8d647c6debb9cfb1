#include "ingestion/pipeline/note_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "text/utf8.hpp"

namespace quillmere::ingestion::pipeline {
namespace {

Error os_error(const std::filesystem::path& path, int err) {
  return Error::io(path, std::error_code(err, std::generic_category()));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_note_bytes(const std::filesystem::path& path) {
  // Non-blocking, so that opening a pipe returns at once; regular files ignore the flag.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(os_error(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(path, errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error(path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(os_error(path, EINVAL));

  std::string bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) bytes.resize(bytes.size() + 4096);  // the file grew
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(path, errno));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

std::optional<std::string> utf8_problem(std::string_view bytes) {
  constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t start = pos;
    char32_t cp = text::utf8::next(bytes, pos);
    if (cp == text::utf8::kReplacement && bytes.substr(start, 3) != kEncodedReplacement)
      return fmt::format("invalid UTF-8 sequence at byte {}", start);
  }
  return std::nullopt;
}

}  // namespace quillmere::ingestion::pipeline
