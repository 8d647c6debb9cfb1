#include "storage/sqlite/file_check.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace quillmere::storage::sqlite {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMagic{"SQLite format 3\0", 16};

uint32_t big_endian(const std::array<unsigned char, 100>& header, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = (value << 8) | header[at + i];
  return value;
}

// A write-ahead log that is not empty may hold pages the main file does not have yet.
bool has_pending_log(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(fs::path(path.string() + "-wal"), ec);
  return !ec && size > 0;
}

std::optional<std::string> size_problem(const fs::path& path, uintmax_t file_size,
                                        const std::array<unsigned char, 100>& header) {
  uint32_t page_size = big_endian(header, 16, 2);
  if (page_size == 1) page_size = 65536;
  const uint32_t pages = big_endian(header, 28, 4);
  // The page count in the header is valid only when its two change counters agree.
  const bool count_valid = pages > 0 && big_endian(header, 24, 4) == big_endian(header, 92, 4);
  if (!count_valid || page_size < 512 || has_pending_log(path)) return std::nullopt;
  const uintmax_t promised = uintmax_t{pages} * page_size;
  if (file_size >= promised) return std::nullopt;
  return fmt::format(
      "{} is damaged: it holds {} bytes where its header promises {} ({} pages of {} "
      "bytes); it was cut short",
      path.string(), file_size, promised, pages, page_size);
}

// Interrupts the statements of `db` at `deadline` unless destroyed first. SQLite walks a
// table's pages inside one step of the check, where a progress handler is never called: a
// file of gigabytes took 6 to 17 s against a budget of 1.5 s. Only an interrupt from another
// thread stops it.
class Interrupter {
 public:
  Interrupter(sqlite3* db, Clock::time_point deadline)
      : thread_([this, db, deadline] {
          std::unique_lock lock(mutex_);
          if (!finished_changed_.wait_until(lock, deadline, [this] { return finished_; })) {
            sqlite3_interrupt(db);
          }
        }) {}
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;
  ~Interrupter() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    finished_changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
  std::thread thread_;  // last: it starts once the members it waits on exist
};

std::optional<std::string> quick_check_problem(const fs::path& path,
                                               std::chrono::milliseconds budget) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;  // what cannot be opened here is reported by the real opening
  }
  std::optional<Interrupter> interrupter(std::in_place, db, Clock::now() + budget);
  std::optional<std::string> problem;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(3)", -1, &statement, nullptr);
  std::string findings;
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW) break;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const std::string_view line = text ? text : "";
    if (line == "ok") continue;
    if (!findings.empty()) findings += "; ";
    findings += line;
  }
  interrupter.reset();  // before the connection closes
  const int code = rc & 0xff;
  if (!findings.empty())
    problem = fmt::format("{} is damaged: {}", path.string(), findings);
  else if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
    problem = fmt::format("{} is damaged: {}", path.string(), sqlite3_errmsg(db));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return problem;
}

std::optional<std::string> check_file(const fs::path& path, std::chrono::milliseconds budget) {
  std::error_code ec;
  const uintmax_t file_size = fs::file_size(path, ec);
  if (ec || file_size == 0) return std::nullopt;
  std::array<unsigned char, 100> header{};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  if (in.gcount() < static_cast<std::streamsize>(header.size()) ||
      std::string_view(reinterpret_cast<const char*>(header.data()), kMagic.size()) != kMagic)
    return path.string() + " is not a SQLite database";
  if (auto problem = size_problem(path, file_size, header)) return problem;
  return quick_check_problem(path, budget);
}

// What tells an unchanged database file: its identity, size and modification time, and
// those of its write-ahead log.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  off_t log_size = 0;
  timespec log_modified{};

  bool operator==(const FileStamp& other) const {
    const auto same_time = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same_time(modified, other.modified) && log_size == other.log_size &&
           same_time(log_modified, other.log_modified);
  }
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileStamp stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  // An empty log holds nothing, and opening the database (the check itself) creates one.
  if (::stat((path.string() + "-wal").c_str(), &info) == 0 && info.st_size > 0) {
    stamp.log_size = info.st_size;
    stamp.log_modified = info.st_mtim;
  }
  return stamp;
}

// Modification times are coarse: a file written in the last second could change again
// without a new time, so its verdict is not kept.
bool settled_before_now(const FileStamp& stamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto newest = std::max(stamp.modified.tv_sec, stamp.log_modified.tv_sec);
  return now.tv_sec - newest >= 2;
}

// The files this process found whole, and those being checked now: the agent server's
// start-up line and its engine's opening look at the same file moments apart, and the
// quick check of a large file takes its whole budget each time.
struct WholeFiles {
  std::mutex mutex;
  std::condition_variable checked;
  std::map<fs::path, FileStamp> whole;
  std::set<fs::path> checking;
};

WholeFiles& whole_files() {
  static WholeFiles files;
  return files;
}

}  // namespace

std::optional<std::string> damaged_database_file(const fs::path& path,
                                                 std::chrono::milliseconds budget) {
  const auto stamp = stamp_of(path);
  if (!stamp) return check_file(path, budget);
  WholeFiles& files = whole_files();
  {
    std::unique_lock lock(files.mutex);
    files.checked.wait(lock, [&] { return !files.checking.contains(path); });
    if (auto found = files.whole.find(path); found != files.whole.end() && found->second == *stamp)
      return std::nullopt;
    files.checking.insert(path);
  }
  const bool settled = settled_before_now(*stamp);
  auto problem = check_file(path, budget);
  std::lock_guard lock(files.mutex);
  files.checking.erase(path);
  if (problem || !settled)
    files.whole.erase(path);
  else
    files.whole.insert_or_assign(path, *stamp);
  files.checked.notify_all();
  return problem;
}

}  // namespace quillmere::storage::sqlite
