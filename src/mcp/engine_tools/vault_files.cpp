/*
 * Carries out file access below a vault root without following symbolic links there. Text paths
 * are checked and split into components; open_parent then walks these one handle at a time, and
 * the stat, open, create, append and cleanup operations act on the last name relative to the
 * handle it returns. Creating and appending need the parent folders to exist already, so
 * create_folders comes first for a new folder. Failures travel as std::error_code until
 * io_error_text words them, while refused paths carry their message directly. The allow-list check
 * and the display path are purely lexical and touch no file.
 */
#include "mcp/engine_tools/vault_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

// The Unicode control characters (general category Cc): C0, DEL and C1.
bool has_control_character(std::string_view path) {
  // Decoding by code point matters for C1: U+0085 is the bytes C2 85, while the letter U+00C5 is
  // C3 85, so a test on single bytes would refuse ordinary names. next() advances `pos`, which is
  // why the loop has no step of its own.
  for (size_t pos = 0; pos < path.size();) {
    const char32_t cp = text::utf8::next(path, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

bool is_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') ||
          (component[0] >= 'a' && component[0] <= 'z'));
}

// The checks run from the whole path to its components, and the first that fails supplies the
// message. The result is trimmed but otherwise unchanged: separators stay as written, and empty or
// "." components are accepted here.
Result<std::string> validate_relative_path(std::string_view raw) {
  const std::string_view path = text::trim(raw);
  if (path.empty()) return fail_shown("must not be empty");
  if (has_control_character(path))
    return fail_shown("must not contain control characters (NUL, tab, line breaks)");
  if (path[0] == '/' || path[0] == '\\')
    return fail_shown("must be a relative path (cannot start with / or \\)");
  // Picks the message for "C:/x" and "C:\x"; "C:x" and a bare "C:" fall through to the component
  // check below, which refuses them as a drive prefix.
  if (is_drive_prefix(path) && path.size() > 2 && (path[2] == '/' || path[2] == '\\'))
    return fail_shown("must be a relative path (absolute paths are rejected)");
  size_t start = 0;
  // Running to i == size() closes the last component, which has no separator after it. For
  // "a\..\b" the pieces are "a", ".." and "b", and the second is refused; "a..b" is a single piece
  // and passes.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    const std::string_view component = path.substr(start, i - start);
    if (start == 0 && is_drive_prefix(component))
      return fail_shown("must not contain a root or drive prefix");
    if (component == "..") return fail_shown("must not contain `..`");
    start = i + 1;
  }
  return std::string(path);
}

namespace {

namespace fs = std::filesystem;

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

std::error_code os_error(int code) {
  return {code, std::system_category()};
}

// An O_PATH handle of a folder that is not a link, or the reason it is not one.
std::expected<files::Fd, std::error_code> open_folder_at(int parent, const char* name) {
  // With O_PATH, O_NOFOLLOW yields a handle to the link itself instead of failing, so the type has
  // to be read from the handle afterwards. Without the S_ISLNK test a link would be reported as
  // ENOTDIR and lose its own error text.
  files::Fd folder(::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(last_os_error());
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return std::unexpected(last_os_error());
  if (S_ISLNK(info.st_mode)) return std::unexpected(os_error(ELOOP));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error(ENOTDIR));
  return folder;
}

// The folder that holds the entry's last component (the root for an empty entry).
std::expected<files::Fd, std::error_code> open_parent(const VaultEntry& entry, bool create) {
  // path_components keeps "..", and a VaultEntry can be filled in directly, so this is the last
  // check before names reach the system. It covers the final component too, although that one is
  // not opened here.
  for (const std::string& name : entry.components)
    if (name.empty() || name == "." || name == "..") return std::unexpected(os_error(EPERM));
  // The root is the user's own setting and may itself be a link; a missing one is created
  // like any other folder of a write.
  files::Fd root(::open(entry.vault.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0 && create && errno == ENOENT) {
    std::error_code made;
    fs::create_directories(entry.vault, made);
    if (made) return std::unexpected(made);
    root = files::Fd(::open(entry.vault.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (root.get() < 0) return std::unexpected(last_os_error());
  // `folder` holds the deepest folder reached so far. Each step resolves one name against that
  // handle, so renaming or replacing a folder already passed cannot redirect the rest of the walk.
  std::expected<files::Fd, std::error_code> folder = std::move(root);
  // The last component is left to the caller: for inbox/2024/a.md the loop opens inbox and 2024.
  const size_t folders = entry.components.empty() ? 0 : entry.components.size() - 1;
  for (size_t i = 0; i < folders; ++i) {
    const std::string& name = entry.components[i];
    // EEXIST says only that the name is taken, perhaps by a file or a link; open_folder_at decides
    // next whether it is a real folder.
    if (create && ::mkdirat(folder->get(), name.c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(last_os_error());
    auto next = open_folder_at(folder->get(), name.c_str());
    if (!next) return next;
    folder = std::move(next);
  }
  return folder;
}

// For an empty entry open_parent returns the root's own handle, so "." makes the *at() calls act
// on the root itself. The string is static because a reference to it is returned.
const std::string& last_name(const VaultEntry& entry) {
  static const std::string kSelf = ".";
  return entry.components.empty() ? kSelf : entry.components.back();
}

}  // namespace

fs::path VaultEntry::absolute() const {
  fs::path out = vault;
  for (const std::string& c : components) out /= c;
  return out;
}

// Does not check `relative`; a ".." in it becomes a component and fails with EPERM once the entry
// is used.
VaultEntry VaultEntry::join(std::string_view relative) const {
  VaultEntry out = *this;
  for (std::string& c : path_components(relative)) out.components.push_back(std::move(c));
  return out;
}

std::vector<std::string> path_components(std::string_view relative) {
  std::vector<std::string> components;
  size_t start = 0;
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && relative[i] != '/') continue;
    const std::string_view piece = relative.substr(start, i - start);
    // "a//./b" gives {"a", "b"}. A ".." is kept, so that later checks can still see and refuse it.
    if (!piece.empty() && piece != ".") components.emplace_back(piece);
    start = i + 1;
  }
  return components;
}

VaultEntry vault_entry(const fs::path& vault, std::string_view relative) {
  return VaultEntry{vault, path_components(relative)};
}

std::expected<struct stat, std::error_code> stat_entry(const VaultEntry& entry) {
  auto parent = open_parent(entry, false);
  if (!parent) return std::unexpected(parent.error());
  struct stat info {};
  if (::fstatat(parent->get(), last_name(entry).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_os_error());
  if (S_ISLNK(info.st_mode)) return std::unexpected(os_error(ELOOP));
  return info;
}

std::expected<void, std::error_code> create_folders(const VaultEntry& entry) {
  auto parent = open_parent(entry, true);
  if (!parent) return std::unexpected(parent.error());
  // The root has no name to create below itself; open_parent has already created it if it was
  // missing.
  if (entry.components.empty()) return {};
  const char* name = last_name(entry).c_str();
  if (::mkdirat(parent->get(), name, 0755) != 0 && errno != EEXIST)
    return std::unexpected(last_os_error());
  // Turns an EEXIST from mkdirat into success only when the existing name is a folder and not a
  // link.
  auto folder = open_folder_at(parent->get(), name);
  if (!folder) return std::unexpected(folder.error());
  return {};
}

// `mode` matters only when `flags` contains O_CREAT. Parent folders are not created, so a missing
// one gives ENOENT.
std::expected<files::Fd, std::error_code> open_entry(const VaultEntry& entry, int flags,
                                                     mode_t mode) {
  if (entry.components.empty()) return std::unexpected(os_error(EISDIR));
  auto parent = open_parent(entry, false);
  if (!parent) return std::unexpected(parent.error());
  // O_NONBLOCK keeps a named pipe from stalling the call; it is cleared again below.
  files::Fd file(::openat(parent->get(), last_name(entry).c_str(),
                          flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
  if (file.get() < 0) return std::unexpected(last_os_error());
  struct stat info {};
  // The type is read from the open handle, not from the name, so it describes the very file that
  // is returned even if the name is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_os_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(os_error(EINVAL));
  // A caller that asked for O_NONBLOCK itself keeps it.
  if ((flags & O_NONBLOCK) == 0)
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

namespace {

// A name no note can have (the scan leaves out names that begin with "."), unique among the
// writes of this process.
std::string temporary_name(const std::string& name) {
  // The counter separates writes within the process and the pid separates processes: the first
  // write of a.md by process 4242 uses ".a.md.4242-1.tmp". temporary_writer parses this layout, so
  // the two must change together.
  static std::atomic<uint64_t> counter{0};
  return "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
}

// The process id in a name temporary_name gives, or none for any other name.
std::optional<pid_t> temporary_writer(std::string_view name) {
  // Reads from the right, because the note's name may itself hold dots and dashes.
  // ".a.md.4242-1.tmp" loses ".tmp", the last dash splits off "1", and the last dot before it
  // splits off "4242". `dot` below 2 would mean no note name between the two dots.
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(".tmp")) return std::nullopt;
  name.remove_suffix(4);
  const size_t dash = name.rfind('-');
  const size_t dot = name.rfind('.', dash);
  if (dash == std::string_view::npos || dot == std::string_view::npos || dot < 2)
    return std::nullopt;
  const std::string_view pid = name.substr(dot + 1, dash - dot - 1);
  const std::string_view counter = name.substr(dash + 1);
  const auto digits = [](std::string_view s) {
    // Nineteen digits always fit in 64 bits, so the std::stoull below cannot throw for being out
    // of range.
    return !s.empty() && s.size() <= 19 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(pid) || !digits(counter)) return std::nullopt;
  const uint64_t value = std::stoull(std::string(pid));
  // Besides not fitting pid_t, a 0 must not reach kill(), where it addresses the whole process
  // group instead of one process.
  if (value == 0 || value > static_cast<uint64_t>(std::numeric_limits<pid_t>::max()))
    return std::nullopt;
  return static_cast<pid_t>(value);
}

bool writer_gone(pid_t writer) {
  // Signal 0 only probes. A failure other than ESRCH, such as EPERM for another user's process,
  // means the writer still exists. This process's own pid counts as gone, so cleanup belongs
  // before its own creates begin.
  return writer == ::getpid() || (::kill(writer, 0) != 0 && errno == ESRCH);
}

void sync_folder_at(int folder) {
  // The handle passed in is an O_PATH one, which fsync() rejects, so the folder is opened again
  // for reading. Failure is ignored: the file's data has been flushed by then.
  files::Fd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.get() >= 0) ::fsync(readable.get());
}

}  // namespace

std::expected<void, std::error_code> create_entry_whole(const VaultEntry& entry,
                                                        std::string_view data, mode_t mode) {
  if (entry.components.empty()) return std::unexpected(os_error(EISDIR));
  auto parent = open_parent(entry, false);
  if (!parent) return std::unexpected(parent.error());
  const std::string& name = last_name(entry);
  const std::string temporary = temporary_name(name);
  files::Fd file(::openat(parent->get(), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (file.get() < 0) return std::unexpected(last_os_error());
  // The order matters: data is written, flushed and closed before the rename, so the final name
  // never shows a partial note. RENAME_NOREPLACE makes the check for an existing name and the
  // rename one step, leaving no gap in which another writer's file could be overwritten.
  std::error_code failure;
  if (std::error_code written = files::write_all(file.get(), data))
    failure = written;
  else if (::fsync(file.get()) != 0 || file.close() != 0)
    failure = last_os_error();
  else if (::renameat2(parent->get(), temporary.c_str(), parent->get(), name.c_str(),
                       RENAME_NOREPLACE) != 0)
    failure = last_os_error();
  if (failure) {
    ::unlinkat(parent->get(), temporary.c_str(), 0);
    return std::unexpected(failure);
  }
  // The rename is a change to the folder, so the folder needs its own flush for the new name to
  // survive a power loss.
  sync_folder_at(parent->get());
  return {};
}

size_t remove_stale_temporaries(const VaultEntry& folder) {
  auto parent = open_parent(folder, false);
  if (!parent) return 0;
  files::Fd listed(folder.components.empty()
                       ? ::openat(parent->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : ::openat(parent->get(), last_name(folder).c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (listed.get() < 0) return 0;
  DIR* listing = ::fdopendir(listed.get());
  if (!listing) return 0;
  // After a successful fdopendir() the stream owns the descriptor and closedir() closes it;
  // keeping it in `listed` as well would close it twice.
  listed.release();
  constexpr int64_t kAbandonedAfterSeconds = 3600;
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const auto writer = temporary_writer(entry->d_name);
    if (!writer) continue;
    struct stat info {};
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    // The age limit covers a pid that now belongs to an unrelated process. With a running pid, a
    // file 3599 seconds old stays and one 3600 seconds old is removed.
    if (!writer_gone(*writer) && now - info.st_mtim.tv_sec < kAbandonedAfterSeconds) continue;
    if (::unlinkat(::dirfd(listing), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

std::expected<void, AppendFailure> append_entry_whole(const VaultEntry& entry,
                                                      std::string_view data) {
  auto file = open_entry(entry, O_WRONLY | O_APPEND);
  if (!file) return std::unexpected(AppendFailure{.opened = false, .error = file.error()});
  // The length must be taken before the first byte is written, since it is the point a failed
  // append is cut back to.
  struct stat before {};
  if (::fstat(file->get(), &before) != 0)
    return std::unexpected(AppendFailure{.opened = false, .error = last_os_error()});
  std::error_code failure;
  if (std::error_code written = files::write_all(file->get(), data))
    failure = written;
  else if (::fsync(file->get()) != 0)
    failure = last_os_error();
  if (!failure) return {};
  // If a 120-byte file has grown to 150 when the write fails, it is cut back to 120. `restored` is
  // true only when that cut was flushed too; `failure` keeps the original error, not one from the
  // cut.
  const bool restored = ::ftruncate(file->get(), before.st_size) == 0 && ::fsync(file->get()) == 0;
  return std::unexpected(AppendFailure{.opened = true, .error = failure, .restored = restored});
}

std::string io_error_text(const std::error_code& error) {
  if (error == std::errc::too_many_symbolic_link_levels)
    return "the path goes through a symbolic link, which agent writes never follow";
  if (error == std::errc::invalid_argument) return "not a regular file";
  return error.message();
}

namespace {

namespace fs = std::filesystem;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

Result<std::string> checked_folder_text(std::string_view relative) {
  // Trailing separators go before validation, so "inbox/" passes as "inbox" while "/" alone
  // becomes empty and is refused as such.
  std::string_view text = text::trim(relative);
  while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
  auto valid = validate_relative_path(text);
  if (!valid) return valid;
  size_t start = 0;
  for (size_t i = 0; i <= valid->size(); ++i) {
    if (i < valid->size() && !is_separator((*valid)[i])) continue;
    // In "a//b" the first "/" sets start to 2, where the second "/" stands, so the segment between
    // them has no length.
    if (i == start)
      return fail_shown("the write path must not contain an empty segment (e.g. a//b)");
    start = i + 1;
  }
  return valid;
}

// The path's elements without the empty one a trailing separator leaves.
std::vector<fs::path> elements(const fs::path& path) {
  std::vector<fs::path> out;
  // Iterating "/v/notes/" ends with an empty element. Left in, it would keep a vault written with
  // a trailing "/" from matching the start of its own files' paths.
  for (const fs::path& element : path)
    if (!element.empty()) out.push_back(element);
  return out;
}

}  // namespace

Result<fs::path> resolve_write_path(const fs::path& vault, std::string_view relative) {
  auto folder = checked_folder_text(relative);
  if (!folder) return std::unexpected(folder.error());
  return vault / *folder;
}

Result<VaultEntry> resolve_write_folder(const fs::path& vault, std::string_view relative) {
  auto folder = checked_folder_text(relative);
  if (!folder) return std::unexpected(folder.error());
  // The check counts "\" as a separator, but the entry is split at "/" only, so "a\b" passes and
  // names one folder.
  return vault_entry(vault, *folder);
}

std::string vault_relative(const fs::path& vault, const fs::path& file) {
  const std::vector<fs::path> root = elements(vault);
  const std::vector<fs::path> target = elements(file);
  fs::path shown = file;
  // The strict ">" means the vault itself is shown as its whole path, not as an empty text.
  // Neither links nor ".." are resolved.
  if (target.size() > root.size() && std::equal(root.begin(), root.end(), target.begin())) {
    shown.clear();
    for (size_t i = root.size(); i < target.size(); ++i) shown /= target[i];
  }
  // The separator here is "/" already; a "\" is part of a file name and stays.
  return text::utf8::to_valid_lossy(shown.native());
}

namespace {

// Whole components, letter case ignored: "Notes" admits notes/a.md but not notes2/a.md. Only
// the decision folds case; the path that is opened stays as the caller wrote it.
bool lies_within(const std::vector<std::string>& path, std::string_view folder) {
  // `path` must arrive in lower case; only `folder` is folded here. A folder without components,
  // such as "" or ".", admits nothing rather than the whole vault.
  const std::vector<std::string> prefix = path_components(text::lowercase(folder));
  return !prefix.empty() && prefix.size() <= path.size() &&
         std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

// `relative` must have passed validate_relative_path: ".." is not resolved here, so
// "notes/../x.md" would count as inside "notes".
bool inside_allowed_folder(std::string_view relative, std::string_view write_dir,
                           const std::vector<std::string>& write_allow_paths) {
  const std::vector<std::string> path = path_components(text::lowercase(relative));
  if (lies_within(path, write_dir)) return true;
  return std::any_of(write_allow_paths.begin(), write_allow_paths.end(),
                     [&](const std::string& folder) { return lies_within(path, folder); });
}

std::optional<int64_t> mtime_ms(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  // A time stamp too far ahead for 64-bit milliseconds (some file systems store any
  // 64-bit second count) is shown as the largest value, the same for read and compare.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t seconds = info.st_mtim.tv_sec;
  const int64_t millis = info.st_mtim.tv_nsec / 1000000;
  // Tests before multiplying, since signed overflow is undefined. At 9223372036854775 seconds, 807
  // ms gives exactly kMax and is computed, while 808 ms lowers the bound by one and returns kMax.
  if (seconds > (kMax - millis) / 1000) return kMax;
  return seconds * 1000 + millis;
}

}  // namespace quillmere::mcp::engine_tools
