/*
 * Checks a path from an agent as text, opens the file it names and reads a range of characters
 * from it. open_vault_note runs checked_components before it touches the file system, then passes
 * the surviving names to open_entry and describes the file through the descriptor it got back.
 * read_text_window needs only a descriptor and goes through the content block by block. Failures
 * come back as texts meant for the agent.
 */
#include "mcp/vault_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "mcp/engine_tools/vault_files.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHiddenRefused =
    "paths inside hidden folders or files (names beginning with \".\") are not served";
constexpr const char* kLinkRefused =
    "path goes through a symbolic link and was rejected (reads never follow links inside the "
    "vault)";
constexpr const char* kNotUtf8 = "read failed: stream did not contain valid UTF-8";

bool is_hidden(std::string_view component) {
  // "." alone is not hidden and ".." is left to its own refusal, but a name such as "..." counts
  // as hidden.
  return component.size() > 1 && component[0] == '.' && component != "..";
}

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Running one step past the last byte also stores the final component. Empty components are
  // kept, so "a//b" gives "a", "" and "b", and a leading separator shows up as an empty first
  // component.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The lexical refusals, in the order the agent sees them; the names to open on success
// (empty and "." components dropped).
Result<std::vector<std::string>> checked_components(std::string_view relative) {
  const std::string_view path = text::trim(relative);
  if (path.empty()) return fail_shown("path must not be empty");
  // The file system would end the name at a NUL and serve another file.
  if (path.find('\0') != std::string_view::npos)
    return fail_shown("path must not contain NUL characters");
  if (path.starts_with("\\\\") || path.starts_with("//") ||
      (engine_tools::is_drive_prefix(path) && path.size() > 2 &&
       (path[2] == '/' || path[2] == '\\')))
    return fail_shown(
        "only relative paths inside the vault are accepted (absolute paths are rejected)");
  const auto components = split_components(path);
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string_view c = components[i];
    // "/notes" is caught here through its empty first component. Empty components further on pass
    // and are dropped below.
    if (i == 0 && (c.empty() || engine_tools::is_drive_prefix(c)))
      return fail_shown("only relative paths inside the vault are accepted");
    if (c == "..")
      return fail_shown("paths must not contain `..` (escaping the vault is not allowed)");
  }
  std::vector<std::string> names;
  // This is a second loop so that ".." anywhere in the path is reported before a hidden name:
  // ".git/.." gets the ".." text.
  for (std::string_view c : components) {
    if (is_hidden(c)) return fail_shown(kHiddenRefused);
    // A path such as "./" leaves no names at all, which open_vault_note answers as a directory.
    if (!c.empty() && c != ".") names.emplace_back(c);
  }
  return names;
}

std::string open_failure(const std::error_code& error) {
  // Opening a link without following it reports this error, so it is shown as the link refusal
  // rather than as a missing file.
  if (error == std::errc::too_many_symbolic_link_levels) return kLinkRefused;
  if (error == std::errc::is_a_directory || error == std::errc::invalid_argument)
    return "read failed: " + engine_tools::io_error_text(error);
  return not_readable(error);
}

// The length of the longest prefix of `bytes` that ends between two characters, leaving out
// at most the three bytes of a character the next read completes. Bytes that are no UTF-8
// at all are kept, for the validity check to refuse.
size_t complete_prefix(std::string_view bytes) {
  size_t start = bytes.size();
  for (int back = 0; back < 4 && start > 0; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[--start]);
    // Bytes of the form 10xxxxxx continue a character; the first other byte, going backwards,
    // starts the last one.
    if ((byte & 0xC0) != 0x80) {
      const size_t length = byte < 0x80             ? 1
                            : (byte & 0xE0) == 0xC0 ? 2
                            : (byte & 0xF0) == 0xE0 ? 3
                                                    : 4;
      // For a buffer ending in E2 82, `start` is at E2 and the length is 3, but only two bytes are
      // there, so both are left for the next read.
      return start + length <= bytes.size() ? bytes.size() : start;
    }
  }
  return bytes.size();
}

uint64_t count_chars(std::string_view bytes) {
  uint64_t chars = 0;
  // Counting the bytes that start a character is right only for valid UTF-8, so the caller checks
  // validity first.
  for (char c : bytes) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return chars;
}

}  // namespace

std::string not_readable(const std::error_code& error) {
  return "file does not exist or is not readable: " + error.message();
}

Result<OpenedNote> open_vault_note(const fs::path& vault, std::string_view relative) {
  auto names = checked_components(relative);
  if (!names) return std::unexpected(names.error());
  // The root is the user's own setting and may itself be a link.
  files::Fd root(::open(vault.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // This descriptor is only a test that the root can be opened, which gives that failure its own
  // text; open_entry below starts from the vault path.
  if (root.get() < 0)
    return fail_shown("vault root is not accessible: " +
                      std::error_code(errno, std::system_category()).message());
  if (names->empty())
    return fail_shown(open_failure(std::make_error_code(std::errc::is_a_directory)));
  auto file =
      engine_tools::open_entry(engine_tools::VaultEntry{vault, std::move(*names)}, O_RDONLY);
  if (!file) return fail_shown(open_failure(file.error()));
  OpenedNote note{.fd = std::move(*file)};
  // Asking the descriptor instead of the path ties the metadata to the file really opened.
  if (::fstat(note.fd.get(), &note.info) != 0)
    return fail_shown(open_failure(std::error_code(errno, std::system_category())));
  return note;
}

// Reading starts at the descriptor's current position and leaves it at the end, so a second call
// on the same descriptor needs a seek first.
Result<TextWindow> read_text_window(int fd, uint64_t offset, uint64_t limit) {
  constexpr size_t kBlock = size_t{1} << 16;
  // The end stops at the largest value instead of wrapping, so a huge limit means everything from
  // `offset` on.
  const uint64_t window_end = limit > std::numeric_limits<uint64_t>::max() - offset
                                  ? std::numeric_limits<uint64_t>::max()
                                  : offset + limit;
  TextWindow window;
  std::string buffer;
  std::string carried;  // the start of a character the last read cut
  while (true) {
    buffer.assign(carried);
    // The carried bytes, at most three, go in front of the new block so that the cut character is
    // whole again.
    buffer.resize(carried.size() + kBlock);
    const ssize_t n = ::read(fd, buffer.data() + carried.size(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return fail_shown("read failed: " + engine_tools::io_error_text(
                                              std::error_code(errno, std::system_category())));
    buffer.resize(carried.size() + static_cast<size_t>(n));
    const bool at_end = n == 0;
    // At the end nothing can complete a cut character, so the whole buffer is checked and such a
    // file is refused.
    const std::string_view part(buffer.data(), at_end ? buffer.size() : complete_prefix(buffer));
    if (!text::utf8::is_valid(part)) return fail_shown(kNotUtf8);
    const uint64_t before = window.total_chars;
    const uint64_t here = count_chars(part);
    // With `offset` 120, `limit` 10, 100 characters before this part and 50 in it, the test holds
    // (150 > 120 and 100 < 130) and characters 20 to 29 of the part are kept.
    if (before + here > offset && before < window_end) {
      const size_t from =
          offset > before ? text::utf8::byte_offset_of_char(part, offset - before) : 0;
      const size_t to = window_end - before < here
                            ? text::utf8::byte_offset_of_char(part, window_end - before)
                            : part.size();
      window.text.append(part.substr(from, to - from));
    }
    // Reading goes on past the window, because the total and the validity check cover the whole
    // file.
    window.total_chars += here;
    carried.assign(buffer, part.size());
    if (at_end) return window;
  }
}

}  // namespace quillmere::mcp
