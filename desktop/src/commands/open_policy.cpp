/*
 * Decides whether a link or path from the page may be handed on, and returns the resolved target
 * or a message saying why not. check_source_link sorts its text by scheme: obsidian links pass as
 * they are, while file URIs are first decoded to a path and plain text is taken as one.
 * check_reveal_path treats its text as a path straight away. Both send paths through inside_roots,
 * which resolves them on disk before comparing them with the roots, so callers must use the
 * returned path and not the text they passed in.
 */
#include "commands/open_policy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "text/unicode.hpp"

namespace quillmere::desktop::commands {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAllowed =
    "only obsidian: links and files inside the vault, the data folder or the home folder can "
    "be opened";

// Kinds of file that a desktop runs rather than shows.
constexpr std::array<std::string_view, 14> kLaunchers = {
    ".desktop", ".exe", ".msi", ".bat", ".cmd", ".com", ".appimage",
    ".run",     ".sh",  ".jar", ".py",  ".pl",  ".scr", ".ps1"};

// Appends the list of what is allowed to each reason, so callers pass only the reason itself.
std::unexpected<Error> refused(std::string_view why) {
  return fail_shown("refused: " + std::string(why) + "; " + std::string(kAllowed));
}

// The scheme of a URI ("obsidian"), lower-cased, or empty when the text has none.
std::string scheme_of(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto valid = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  };
  const std::string_view head = text.substr(0, colon);
  if (!((head[0] >= 'a' && head[0] <= 'z') || (head[0] >= 'A' && head[0] <= 'Z')) ||
      !std::all_of(head.begin(), head.end(), valid))
    return {};
  return text::ascii_lowercase(head);
}

bool has_control_characters(std::string_view text) {
  // The cast matters where char is signed: the bytes of non-ASCII UTF-8 text would be negative
  // there, and so below 0x20.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a `file:` URI ("file:///a/b%20c", "file:/a", "file://localhost/a").
Result<std::string> file_uri_path(std::string_view uri) {
  // Skips "file:", which is five characters in any letter case; the caller has already matched the
  // scheme.
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return refused("file links to other machines");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // Only a literal ? or # ends the path. The test runs before decoding, so %3F and %23 still
    // yield those characters inside a file name.
    if (rest[i] == '?' || rest[i] == '#') break;
    // A % with fewer than two characters after it is kept as it stands, so "/a/100%" stays
    // unchanged. With two characters after it, both must be hexadecimal digits: "%20" gives 2 * 16
    // + 0 = 32, a space.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int high = hex_value(rest[i + 1]), low = hex_value(rest[i + 2]);
      if (high < 0 || low < 0) return refused("a malformed file link");
      path.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  // The control character check saw the text before decoding, so %00 can first appear here. System
  // calls would end the path at that byte and act on a different file from the one checked.
  if (path.find('\0') != std::string::npos) return refused("a malformed file link");
  return path;
}

bool has_parent_step(const fs::path& path) {
  // Compares whole path components, so a name such as "a..b" is accepted.
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

bool lies_within(const fs::path& path, const fs::path& root) {
  // An empty base would count as the beginning of any path, so a root that is not set must match
  // nothing.
  if (root.empty()) return false;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return false;
  // Compares component by component, so the root /home/user does not cover /home/user2/a. The path
  // must already be canonical, as inside_roots makes it.
  auto [root_end, _] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return root_end == base.end();
}

// The canonical form of a path given in the page, checked against the roots.
Result<fs::path> inside_roots(const fs::path& given, const OpenRoots& roots) {
  if (has_parent_step(given)) return refused("paths with \"..\" steps are not opened");
  const fs::path absolute = given.is_absolute() ? given : roots.vault / given;
  if (!absolute.is_absolute())
    return refused("the vault is not set, so relative paths have no place");
  std::error_code ec;
  // Resolves symbolic links, so a link inside the vault is judged by where it leads. Parts that do
  // not exist are tolerated, which leaves it to the callers to report a missing file.
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return refused("the path cannot be resolved");
  if (!lies_within(resolved, roots.vault) && !lies_within(resolved, roots.data_dir) &&
      !lies_within(resolved, roots.home))
    return refused("the path lies outside the vault, the data folder and the home folder");
  return resolved;
}

bool is_launcher(const fs::path& path) {
  struct stat info {};
  // Directories normally carry execute bits too, so they are ruled out before the mode is tested.
  // A regular file counts with any one execute bit set, or by extension alone: "Setup.SH" with
  // mode 644 is a launcher.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  const std::string extension = text::ascii_lowercase(path.extension().string());
  return std::find(kLaunchers.begin(), kLaunchers.end(), extension) != kLaunchers.end();
}

}  // namespace

namespace {

Result<OpenTarget> source_target(std::string_view trimmed, const OpenRoots& roots) {
  if (has_control_characters(trimmed)) return refused("the link holds control characters");
  const std::string scheme = scheme_of(trimmed);
  if (scheme == "obsidian") return OpenTarget{std::string(trimmed), {}};
  std::string local;
  if (scheme == "file") {
    auto path = file_uri_path(trimmed);
    if (!path) return fail(path.error());
    local = std::move(*path);
  } else if (scheme.empty()) {
    local = std::string(trimmed);
  } else {
    return refused(scheme + ": links are not opened");
  }
  // The path is used in its decoded form, so a ".." written as %2E%2E is caught as well.
  auto resolved = inside_roots(fs::path(local), roots);
  if (!resolved) return fail(resolved.error());
  std::error_code ec;
  if (!fs::exists(*resolved, ec)) return fail_shown("file does not exist: " + local);
  if (is_launcher(*resolved)) return refused("programs and launchers are not started");
  return OpenTarget{{}, *resolved};
}

}  // namespace

Result<OpenTarget> check_source_link(std::string_view uri, const OpenRoots& roots) {
  const std::string_view trimmed = text::trim(uri);
  if (trimmed.empty()) return fail_shown("this source has no link to open");
  auto target = source_target(trimmed, roots);
  // The prefix goes on every failure from source_target, including a missing file.
  if (!target) return fail(target.error().prefixed("open failed: "));
  return target;
}

Result<fs::path> check_reveal_path(std::string_view path, const OpenRoots& roots) {
  const std::string trimmed(text::trim(path));
  if (trimmed.empty() || has_control_characters(trimmed))
    return fail_shown("file does not exist: " + trimmed);
  // No scheme is looked for here, so "file:/a" is taken as a relative path inside the vault.
  // Launchers are not turned away either; that check belongs to opening.
  auto resolved = inside_roots(fs::path(trimmed), roots);
  if (!resolved) return fail(resolved.error().prefixed("could not reveal the file: "));
  std::error_code ec;
  if (!fs::exists(*resolved, ec)) return fail_shown("file does not exist: " + trimmed);
  return *resolved;
}

}  // namespace quillmere::desktop::commands
