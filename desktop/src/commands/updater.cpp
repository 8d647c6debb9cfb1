/*
 * Fetches a release manifest, compares its version with the running one and, when that is newer,
 * downloads the package, checks its signature and starts it. Both commands first build an
 * `Updater` from the current settings and then run the same manifest check; installing fetches the
 * manifest anew instead of relying on an earlier update check. The package stays in memory until
 * its signature has verified, and only then reaches the disk and is executed. The one state shared
 * between calls is the replaceable settings, guarded by a mutex.
 */
#include "commands/updater.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/app_info.hpp"
#include "commands/minisign.hpp"
#include "context.hpp"
#include "files/files.hpp"
#include "providers/llm/http_client.hpp"
#include "text/json_read.hpp"

// POSIX leaves it to the program to declare this; the installer is started with the desktop's own
// environment.
extern char** environ;

namespace quillmere::desktop::commands {
namespace fs = std::filesystem;
using providers::llm::HttpClient;
using providers::llm::HttpFailure;

namespace {

constexpr size_t kManifestLimit = 1 << 20;
constexpr uint64_t kPackageLimit = uint64_t(1) << 30;
// One client serves both requests, so the manifest fetch gets the same generous limit as the
// package.
constexpr auto kTimeout = std::chrono::minutes(30);

// Guards the pointer below, which stays null until use_updater_settings() is called.
std::mutex settings_mutex;
std::shared_ptr<const UpdaterSettings> installed_settings;

// Runs the package with no arguments and no shell; a thread reaps it once it ends.
Result<void> spawn_installer(const fs::path& package) {
  // posix_spawn takes mutable argument strings, so the path is copied into a string that outlives
  // the call.
  std::string program = package.string();
  std::vector<char*> argv{program.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number itself, so `rc` is read here and not errno.
  if (rc != 0) return fail_shown("could not start the installer: " + std::string(strerror(rc)));
  // An ended child stays a zombie until it is waited for. The detached thread does that with its
  // own copy of the pid, so the caller returns while the installer is still running.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

// What the manifest says about a newer version. `date` is already in the form release_date_text()
// produces; `url` and `signature` belong to the package of this platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

struct Updater {
  UpdaterSettings settings;
  minisign::PublicKey key;
  std::shared_ptr<HttpClient> http;
};

// Settings, key and client are prepared in that order, so missing settings or a malformed key are
// reported before any network use.
Result<Updater> obtain_updater() {
  Updater updater{updater_settings(), {}, nullptr};
  // A build made without either cannot update itself; the user can still install a newer
  // release by hand.
  if (updater.settings.endpoint.empty() || updater.settings.public_key.empty())
    return fail_shown(std::string(kNoUpdatesInThisBuild));
  auto key = minisign::parse_public_key(updater.settings.public_key);
  if (!key) return fail(key.error());
  updater.key = *key;
  auto http = HttpClient::create(std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout));
  if (!http) return fail_shown(http.error().message());
  updater.http = std::move(*http);
  return updater;
}

std::string transfer_error(const providers::llm::HttpResponse& response) {
  return response.error.empty() ? std::string("the transfer failed") : response.error;
}

// A missing member and one of another type give the same empty result: the callers turn it into an
// error for required members and into null for the notes.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Nothing when the manifest names no newer release.
Result<std::optional<Release>> check(const Updater& updater) {
  std::string body;
  auto response = updater.http->get(updater.settings.endpoint,
                                    [&](long, std::optional<uint64_t>, std::string_view chunk) {
                                      // Returning false stops the transfer, which bounds the
                                      // memory an endless reply could take. The size is tested
                                      // before appending, so `body` never exceeds the limit.
                                      if (body.size() + chunk.size() > kManifestLimit) return false;
                                      body.append(chunk);
                                      return true;
                                    });
  if (response.failure != HttpFailure::None) return fail_shown(transfer_error(response));
  if (response.status != 200)
    return fail_shown("the release manifest could not be fetched: status " +
                      providers::llm::status_line(response.status));
  if (body.size() >= kManifestLimit) return fail_shown("the release manifest is larger than 1 MiB");
  auto manifest = text::parse_json_value(body);
  if (!manifest || !manifest->is_object())
    return fail_shown("the release manifest is not a JSON object");
  auto version = text_member(*manifest, "version");
  if (!version) return fail_shown("the release manifest has no version");
  // The sign gives the order: positive means the manifest's version is newer than the running one.
  auto newer = compare_versions(*version, kAppVersion);
  if (!newer)
    return fail_shown("the release manifest's version is not a semantic version: " + *version);
  auto platforms = manifest->find("platforms");
  const nlohmann::json* package = nullptr;
  if (platforms != manifest->end() && platforms->is_object()) {
    auto it = platforms->find(updater.settings.platform);
    if (it != platforms->end() && it->is_object()) package = &*it;
  }
  if (!package)
    return fail_shown("the release manifest has no package for " + updater.settings.platform);
  // The package is examined before the version decides anything, so a manifest without a complete
  // entry for this platform is an error even when the app is up to date.
  auto url = text_member(*package, "url");
  auto signature = text_member(*package, "signature");
  if (!url || !signature)
    return fail_shown("the release manifest's package for " + updater.settings.platform +
                      " lacks its url or signature");
  if (*newer <= 0) return std::optional<Release>();
  Release release{*version, text_member(*manifest, "notes"), std::nullopt, *url, *signature};
  // A date that cannot be read leaves the field empty; it does not fail the check.
  if (auto date = text_member(*manifest, "pub_date")) release.date = release_date_text(*date);
  return release;
}

// The last segment of the package's address, reduced to safe characters.
std::string package_file_name(std::string_view url) {
  // The query and fragment go first, since either may contain a slash that would be taken for the
  // last separator.
  url = url.substr(0, url.find_first_of("?#"));
  // Without any slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is kept.
  std::string name(url.substr(url.rfind('/') + 1));
  // Dropping the other characters turns "app%201.bin" into "app201.bin".
  std::erase_if(name, [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '.' || c == '-' || c == '_');
  });
  // The prefix gives an empty name some text and keeps names such as ".." from meaning a
  // directory, or a leading dot from hiding the file.
  if (name.empty() || name.front() == '.') name = "quillmere-update" + name;
  return name;
}

// Writes the package, executable by its owner only, into a new private folder.
Result<fs::path> write_private(const std::string& name, std::string_view bytes) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string folder = (base / "quillmere-update-XXXXXX").string();
  // mkdtemp replaces the six X's in place and creates the folder with access for its owner only.
  if (!mkdtemp(folder.data()))
    return fail_shown("could not create a private folder: " + std::string(strerror(errno)));
  const fs::path path = fs::path(folder) / name;
  // O_EXCL and O_NOFOLLOW make the open fail if anything, even a symbolic link, already has this
  // name.
  files::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (file.get() < 0)
    return fail_shown("could not write the package: " + std::string(strerror(errno)));
  if (std::error_code ec = files::write_all(file.get(), bytes))
    return fail_shown("could not write the package: " + ec.message());
  // Closing can report a delayed write error, so it is checked too. The descriptor must be closed
  // before the package runs, because Linux refuses to execute a file that is open for writing.
  if (::fsync(file.get()) != 0 || file.close() != 0)
    return fail_shown("could not write the package: " + std::string(strerror(errno)));
  return path;
}

Result<void> download_and_install(const Updater& updater, const Release& release,
                                  const engine::ProgressCallback& progress) {
  std::string package;
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> total{0};
  bool too_large = false;
  auto response = updater.http->get(release.url, [&](long code, std::optional<uint64_t> announced,
                                                     std::string_view chunk) {
    // The body of an error reply is not collected; the status is reported after the transfer.
    if (code != 200) return false;
    if (announced) total.store(*announced);
    if (package.size() + chunk.size() > kPackageLimit) {
      // The flag tells this stop from a network failure, since both end the transfer early.
      too_large = true;
      return false;
    }
    package.append(chunk);
    // fetch_add returns the count before this chunk, so the chunk is added again to get the bytes
    // received so far.
    const uint64_t done = received.fetch_add(chunk.size()) + chunk.size();
    engine::report_progress(progress, {engine::IngestPhase::Index,
                                       "download update " + release.version, done, total.load()});
    return true;
  });
  // Status and size come before the general failure: a transfer stopped by the callback would
  // otherwise lose its real reason. Status 0 means no reply arrived and falls through to the
  // transfer error.
  if (response.status != 0 && response.status != 200)
    return fail_shown(fmt::format("`Download request failed with status: {}`",
                                  providers::llm::status_line(response.status)));
  if (too_large) return fail_shown("the package is larger than 1 GiB");
  if (response.failure != HttpFailure::None) return fail_shown(transfer_error(response));
  // A total of 0 means the server announced no length, so there is nothing to compare with.
  if (total.load() != 0 && received.load() != total.load())
    return fail_shown(
        fmt::format("the download broke off after {} of {} bytes", received.load(), total.load()));
  // This must stay ahead of write_private(): the bytes come from the network, and nothing may be
  // written or run unless the configured key signed exactly these bytes.
  if (auto verified = minisign::verify(package, release.signature, updater.key); !verified)
    return fail(verified.error().prefixed("the package's signature does not verify: "));
  auto path = write_private(package_file_name(release.url), package);
  if (!path) return fail(path.error());
  // The two choices differ in type, so the conditional yields a temporary, which the const
  // reference keeps alive until the call.
  const auto& start =
      updater.settings.start_installer ? updater.settings.start_installer : spawn_installer;
  return start(*path);
}

}  // namespace

// Returns a copy, so a running update keeps its settings even if they are replaced meanwhile.
// Without installed settings the endpoint and key come from the app context and the other fields
// keep their defaults.
UpdaterSettings updater_settings() {
  std::lock_guard lock(settings_mutex);
  if (installed_settings) return *installed_settings;
  UpdaterSettings built;
  const auto context = build_app_context();
  built.endpoint = context.updater.endpoint;
  built.public_key = context.updater.pubkey;
  return built;
}

void use_updater_settings(UpdaterSettings settings) {
  std::lock_guard lock(settings_mutex);
  installed_settings = std::make_shared<const UpdaterSettings>(std::move(settings));
}

Result<Json> update_check() {
  auto updater = obtain_updater();
  if (!updater) return fail(updater.error().prefixed("the updater is unavailable: "));
  auto release = check(*updater);
  if (!release) return fail(release.error().prefixed("update check failed: "));
  Json out;
  out["current"] = kAppVersion;
  out["available"] = release->has_value();
  // Version, notes and date are null when there is no newer release; notes and date can also be
  // null when there is one.
  out["version"] = *release ? Json((*release)->version) : Json(nullptr);
  out["notes"] = *release && (*release)->notes ? Json(*(*release)->notes) : Json(nullptr);
  out["date"] = *release && (*release)->date ? Json(*(*release)->date) : Json(nullptr);
  out["endpoint"] = updater->settings.endpoint;
  return out;
}

Result<std::string> update_install(const engine::ProgressCallback& progress) {
  auto updater = obtain_updater();
  if (!updater) return fail(updater.error().prefixed("the updater is unavailable: "));
  auto release = check(*updater);
  if (!release) return fail(release.error().prefixed("update check failed: "));
  // Being current counts as success, told by the text alone.
  if (!*release) return std::string("already up to date");
  if (auto installed = download_and_install(*updater, **release, progress); !installed)
    return fail(installed.error().prefixed("download or install failed: "));
  engine::report_progress(
      progress, {engine::IngestPhase::Done, "update " + (*release)->version + " downloaded", 1, 1});
  return "downloaded " + (*release)->version + "; the installer will restart the app automatically";
}

// Rewrites a timestamp for display, or returns nothing if any part is malformed.
// "2024-05-01T08:30:00.120Z" becomes "2024-05-01 8:30:00.12 +00:00:00"; the hour is not padded.
std::optional<std::string> release_date_text(std::string_view t) {
  // YYYY-MM-DD[Tt ]HH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  auto digits = [&](size_t at, size_t count) -> std::optional<int> {
    if (at + count > t.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      value = value * 10 + (t[i] - '0');
    }
    return value;
  };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2),
       minute = digits(14, 2), second = digits(17, 2);
  // The digit checks must come first: once the seconds at 17 and 18 were read, the text has at
  // least 19 characters and the indexes below are in range. Second 60 admits a leap second.
  if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':' ||
      *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;
  size_t at = 19;
  std::string fraction;
  if (at < t.size() && t[at] == '.') {
    ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction.push_back(t[at++]);
    // A dot needs at least one digit after it. Trailing zeros are then dropped down to one digit,
    // so ".500" gives "5" and ".000" gives "0".
    if (fraction.empty()) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  std::string offset;
  // The offset must end the text, so trailing characters after it are refused.
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z') && at + 1 == t.size()) {
    offset = "+00:00:00";
  } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
    auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = fmt::format("{}{:02}:{:02}:00", t[at], *oh, *om);
  } else {
    return std::nullopt;
  }
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}", *year, *month, *day, *hour, *minute,
                     *second, fraction, offset);
}

// Returns -1, 0 or 1 by semantic version order, or nothing when either text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  struct Version {
    uint64_t numbers[3]{};
    // These views point into the arguments, which outlive the comparison.
    std::vector<std::string_view> pre;
  };
  auto parse = [](std::string_view text) -> std::optional<Version> {
    if (text.starts_with('v')) text.remove_prefix(1);
    // Build metadata does not affect the order, so "v1.2.3+5" equals "1.2.3".
    text = text.substr(0, text.find('+'));
    Version v;
    const size_t dash = text.find('-');
    std::string_view core = text.substr(0, dash);
    for (int i = 0; i < 3; ++i) {
      const size_t dot = core.find('.');
      std::string_view part = core.substr(0, dot);
      // "0" is a valid number but "01" is not.
      if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
      // from_chars also reports overflow, so a number beyond 64 bits makes the version invalid
      // instead of wrapping.
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v.numbers[i]);
      if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
      if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
      core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
    }
    if (dash != std::string_view::npos) {
      std::string_view pre = text.substr(dash + 1);
      if (pre.empty()) return std::nullopt;
      while (true) {
        const size_t dot = pre.find('.');
        // Refuses empty identifiers, as in "rc..1" or "rc.".
        if (pre.substr(0, dot).empty()) return std::nullopt;
        v.pre.push_back(pre.substr(0, dot));
        if (dot == std::string_view::npos) break;
        pre.remove_prefix(dot + 1);
      }
    }
    return v;
  };
  auto x = parse(a), y = parse(b);
  if (!x || !y) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (x->numbers[i] != y->numbers[i]) return x->numbers[i] < y->numbers[i] ? -1 : 1;
  // A pre-release sorts before its release.
  if (x->pre.empty() != y->pre.empty()) return x->pre.empty() ? 1 : -1;
  for (size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i) {
    auto numeric = [](std::string_view s) {
      return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto &p = x->pre[i], &q = y->pre[i];
    if (p == q) continue;
    // Numbers are compared by length and then as text, which needs no conversion and cannot
    // overflow: "rc.9" sorts before "rc.10" because one digit is fewer than two.
    if (numeric(p) && numeric(q))
      return p.size() != q.size() ? (p.size() < q.size() ? -1 : 1) : (p < q ? -1 : 1);
    // A numeric identifier sorts before one with other characters, so "1.0.0-1" is older than
    // "1.0.0-rc".
    if (numeric(p) != numeric(q)) return numeric(p) ? -1 : 1;
    return p < q ? -1 : 1;
  }
  // With all shared identifiers equal the shorter list is older: "1.0.0-rc" comes before
  // "1.0.0-rc.1".
  if (x->pre.size() != y->pre.size()) return x->pre.size() < y->pre.size() ? -1 : 1;
  return 0;
}

}  // namespace quillmere::desktop::commands
