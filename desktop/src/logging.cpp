/*
 * Sets up process-wide logging through spdlog and formats crash lines. init_logging settles the
 * filter, rotates and opens the log file, then installs the sinks, the crash hook and the
 * terminate handler in that order. From then on an event reaches a LineSink, which asks
 * filter_level whether its target passes and writes one flushed line. An escaped exception takes
 * another path: on_terminate hands its text to record_crash, which builds the line with panic_line
 * and passes it to append_crash_record.
 */
#include "logging.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "config_store/paths.hpp"
#include "crash_hook.hpp"
#include "log/logger.hpp"
#include "text/unicode.hpp"

namespace quillmere::desktop {

namespace {

// Matches whole words after trimming and lower-casing, so " Info " parses while "warning" and
// "err" give nothing and make parse_log_filter reject the whole text.
std::optional<int> parse_level(std::string_view word) {
  std::string lower = text::ascii_lowercase(text::trim(word));
  static constexpr std::array<std::pair<std::string_view, int>, 6> kLevels{{
      {"trace", spdlog::level::trace},
      {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},
      {"off", spdlog::level::off},
  }};
  for (auto [name, level] : kLevels)
    if (lower == name) return level;
  return std::nullopt;
}

// INFO and WARN carry a leading space to fill five columns. The default branch covers critical as
// well as error.
std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return " INFO";
    case spdlog::level::warn:
      return " WARN";
    default:
      return "ERROR";
  }
}

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "\x1b[35m";
    case spdlog::level::debug:
      return "\x1b[34m";
    case spdlog::level::info:
      return "\x1b[32m";
    case spdlog::level::warn:
      return "\x1b[33m";
    default:
      return "\x1b[31m";
  }
}

// Writes each passing event as one line: UTC time stamp, level, target, message.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LineSink(std::FILE* out, bool colour, std::vector<LogDirective> filter)
      : out_(out), colour_(colour), filter_(std::move(filter)) {}

 protected:
  // base_sink holds its mutex during this call, so lines from several threads don't mix within one
  // sink. The logger name serves as the target.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (msg.level < filter_level(filter_, target)) return;
    auto stamp = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", msg.time);
    std::string_view message(msg.payload.data(), msg.payload.size());
    std::string line =
        colour_ ? fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}\n", stamp,
                              level_colour(msg.level), level_text(msg.level), target, message)
                : fmt::format("{} {} {}: {}\n", stamp, level_text(msg.level), target, message);
    std::fwrite(line.data(), 1, line.size(), out_);
    // Flushing after each line keeps it on record if the process ends through std::abort, which
    // need not flush stdio buffers.
    std::fflush(out_);
  }
  void flush_() override { std::fflush(out_); }

 private:
  std::FILE* out_;
  bool colour_;
  std::vector<LogDirective> filter_;
};

void on_terminate() {
  std::string message = "panic";
  // Rethrowing is how the type of the pending exception is found. "panic" stays as the text when
  // there is no exception or it is not a std::exception.
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  record_crash(message, "std::terminate", 0);
  // A terminate handler must not return.
  std::abort();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` matches at every position, so the loop would not end. The search resumes
  // behind the inserted text, which keeps a replacement that contains `from` from being replaced
  // again.
  if (from.empty()) return;
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

void install_subscriber(std::FILE* file, const std::vector<LogDirective>& filter,
                        const config::EnvLookup& env) {
  auto no_colour = env("NO_COLOR");
  // An empty NO_COLOR counts as unset. The setting affects stdout; the file sink is made without
  // colour in either case.
  bool colour = !(no_colour && !no_colour->empty());
  std::vector<spdlog::sink_ptr> sinks;
  if (file) sinks.push_back(std::make_shared<LineSink>(file, false, filter));
  sinks.push_back(std::make_shared<LineSink>(stdout, colour, filter));
  auto logger =
      std::make_shared<spdlog::logger>("quillmere_desktop_lib", sinks.begin(), sinks.end());
  // The loggers let everything through so that the filter inside LineSink is the one place where
  // events are dropped.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  // Module loggers made before this point take the new outputs too.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& existing) {
    existing->sinks() = sinks;
    existing->set_level(spdlog::level::trace);
  });
}

}  // namespace

std::optional<std::vector<LogDirective>> parse_log_filter(std::string_view text) {
  std::vector<LogDirective> directives;
  size_t start = 0;
  // The bound includes text.size() so that a trailing comma yields one last empty item: in "warn,"
  // the second start is 5, the item is empty and is skipped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view item =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    item = text::trim(item);
    if (!item.empty()) {
      size_t equals = item.find('=');
      LogDirective directive;
      auto level = parse_level(equals == std::string_view::npos ? item : item.substr(equals + 1));
      if (!level) return std::nullopt;
      directive.level = *level;
      if (equals != std::string_view::npos) {
        directive.target = std::string(text::trim(item.substr(0, equals)));
        // "=info" is refused, because an empty target would turn it into a bare directive.
        if (directive.target.empty()) return std::nullopt;
      }
      directives.push_back(std::move(directive));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Text made of blanks and commas alone counts as unparsable, which leaves init_logging on its
  // default filter.
  if (directives.empty()) return std::nullopt;
  return directives;
}

int filter_level(const std::vector<LogDirective>& directives, std::string_view target) {
  int level = spdlog::level::warn;
  size_t best = 0;
  for (const auto& d : directives) {
    if (d.target.empty()) {
      // A bare directive counts while no target has matched, so its place in the list doesn't
      // matter. With "quillmere=info,warn" the target "quillmere::x" sets best to 9 and info, and
      // the later warn is passed over. Among targets of equal length the first wins, among bare
      // directives the last.
      if (best == 0) level = d.level;
    } else if (target.starts_with(d.target) && d.target.size() > best) {
      best = d.target.size();
      level = d.level;
    }
  }
  return level;
}

void rotate_log(const std::filesystem::path& log_file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(log_file, ec);
  // A missing file sets `ec` and needs no rotation. A file of exactly kLogRotateBytes stays.
  if (ec || size <= kLogRotateBytes) return;
  auto predecessor = log_file;
  predecessor.replace_extension("log.1");
  // Renaming app.log to app.log.1 replaces an older app.log.1. A failed rename is ignored, and
  // logging goes on in the large file.
  std::filesystem::rename(log_file, predecessor, ec);
}

std::optional<std::filesystem::path> init_logging(const config::EnvLookup& env) {
  // Dereferenced without a check, so kDefaultLogFilter must stay parsable.
  std::vector<LogDirective> filter = *parse_log_filter(kDefaultLogFilter);
  if (auto custom = env(kLogFilterVariable))
    if (auto parsed = parse_log_filter(*custom)) filter = std::move(*parsed);

  std::optional<std::filesystem::path> log_file;
  std::FILE* file = nullptr;
  if (auto paths = config_store::app_paths(env)) {
    std::error_code ec;
    auto folder = paths->config_dir / "logs";
    std::filesystem::create_directories(folder, ec);
    if (!ec) {
      auto candidate = folder / "app.log";
      // Rotation comes before the open: a stream opened earlier would follow the renamed file.
      rotate_log(candidate);
      // Append mode puts each write at the current end, which matters because the crash hook adds
      // records to the same file. The sinks keep using the stream, so it is not closed here.
      file = std::fopen(candidate.c_str(), "ae");
      if (file) log_file = candidate;
    }
  }
  install_subscriber(file, filter, env);
  install_crash_hook(log_file);
  std::set_terminate(on_terminate);
  auto logger = log::module_logger("quillmere_desktop_lib");
  if (!log_file) {
    logger->warn("日志文件不可用，仅输出到 stdout");
    return std::nullopt;
  }
  logger->info("Quillmere 桌面壳启动 v{}（日志：{}）", QUILLMERE_VERSION, log_file->string());
  return log_file;
}

std::string panic_line(std::string_view message, std::string_view file, int line,
                       const config::EnvLookup& env) {
  std::string location(file);
  // Replaces every occurrence, not just a leading one: with HOME=/home/u, "/home/u/src/a.cpp"
  // becomes "~/src/a.cpp".
  if (auto home = config::env_raw("HOME", env); home && !home->empty())
    replace_all(location, *home, "~");
  if (auto cache = config::env_raw("PACKAGE_CACHE_HOME", env); cache && !cache->empty())
    replace_all(location, *cache, "$PACKAGE_CACHE_HOME");
  return fmt::format("[PANIC] {} at {}:{}\n", message, location, line);
}

void record_crash(std::string_view message, std::string_view file, int line) {
  append_crash_record(panic_line(message, file, line));
}

}  // namespace quillmere::desktop
