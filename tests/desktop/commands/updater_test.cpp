// The updater against a release server on loopback, with a key pair made here: versions,
// signatures, keys and broken downloads; a package runs only once it verifies.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include <httplib.h>

#include "command_fixture.hpp"
#include "commands/minisign.hpp"
#include "commands/updater.hpp"
#include "support/eventually.hpp"

namespace quillmere::testing {
namespace {

using nlohmann::json;
namespace commands = desktop::commands;

// The length macro counts the closing NUL that sodium_bin2base64 writes, so three bytes ask for
// room for 5 characters.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL, 5 to 4 in the example; left in, it would end up inside the key and signature
  // texts joined from these strings.
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair.
struct SigningKey {
  // Eight random bytes written into both the public key and the signatures, so that a verifier can
  // tell a signature by another key before checking it.
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  SigningKey() {
    // sodium_init gives 0 the first time and 1 when the library is already set up, so a second key
    // in the same process passes too. It has to come before the random bytes and the key pair are
    // drawn.
    EXPECT_GE(sodium_init(), 0);
    randombytes_buf(id.data(), id.size());
    crypto_sign_keypair(pk.data(), sk.data());
  }
  // The second line encodes 2 + 8 + 32 = 42 bytes: the algorithm letters, the key id and the
  // Ed25519 public key.
  std::string public_key() const {
    return "untrusted comment: minisign public key\n" +
           base64("Ed" + std::string(id.begin(), id.end()) + std::string(pk.begin(), pk.end())) +
           "\n";
  }
  // Makes the four lines of a minisign signature. With hashed set, the Ed25519 signature covers
  // the 64-byte BLAKE2b hash of the data and is marked "ED"; otherwise it covers the data itself
  // and is marked "Ed". The marker and the signed input must change together, or the verifier
  // would check the wrong bytes.
  std::string sign(std::string_view data, bool hashed = true,
                   std::string comment = "timestamp:1\tfile:package") const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    if (hashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk.data());
    }
    // The second signature covers the 64 raw bytes of the first one followed by the trusted
    // comment, without the marker or the key id. This ties the comment to the package: altering
    // either breaks it.
    std::string global_input(sig.begin(), sig.end());
    global_input += comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    // The first line is covered by neither signature. The text is returned plain; most tests wrap
    // it in base64 for the manifest, while others pass it as it is, and the updater has to take
    // both.
    return "untrusted comment: signature from the test key\n" +
           base64(std::string(hashed ? "ED" : "Ed") + std::string(id.begin(), id.end()) +
                  std::string(sig.begin(), sig.end())) +
           "\ntrusted comment: " + comment + "\n" +
           base64(std::string(global.begin(), global.end())) + "\n";
  }
};

class ReleaseServer {
 public:
  // Handlers are registered before the listening thread starts, and they run on the server's own
  // threads. Binding first makes the port known to url() before anything connects.
  ReleaseServer() {
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      std::lock_guard lock(mutex_);
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/pkg/quillmere-installer.sh",
                [this](const httplib::Request&, httplib::Response& res) {
                  ++requests_;
                  res.set_content(package, "application/octet-stream");
                });
    server_.Get(
        "/chunked/quillmere-installer.sh", [this](const httplib::Request&, httplib::Response& res) {
          ++requests_;
          // Sent without a Content-Length, 8 bytes at a time. A package of 142 bytes goes out as
          // 17 full pieces and one of 6; at offset 142 done() ends the body.
          res.set_chunked_content_provider(
              "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                if (offset < package.size())
                  sink.write(package.data() + offset, std::min<size_t>(8, package.size() - offset));
                else
                  sink.done();
                return true;
              });
        });
    server_.Get("/broken/quillmere-installer.sh",
                [this](const httplib::Request&, httplib::Response& res) {
                  ++requests_;
                  // Announces 1000 bytes more than it has, so 1041 for a package of 41. The first
                  // call sends the real bytes and the second returns false, which makes the server
                  // give up the connection: the client sees a body shorter than promised.
                  res.set_content_provider(package.size() + 1000, "application/octet-stream",
                                           [this](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset == 0)
                                               sink.write(package.data(), package.size());
                                             return offset == 0;
                                           });
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits until the server accepts requests, so that neither a test's first request nor the
    // destructor's stop() can come before it is listening.
    EXPECT_TRUE(testing::eventually([this] { return server_.is_running(); }));
  }
  ~ReleaseServer() {
    // stop() makes listen_after_bind return, so the join can finish; destroying a thread that is
    // still joinable would end the process.
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  void set_manifest(const json& manifest) {
    std::lock_guard lock(mutex_);
    manifest_ = manifest.dump();
  }
  int requests() const { return requests_; }

  // Read by the handlers without the mutex, so change it before the command that downloads it, not
  // during one. It must also be changed before it is signed.
  std::string package;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string manifest_;
  // Counts manifest and package requests alike. Atomic because the handlers raise it on server
  // threads while a test reads it.
  std::atomic<int> requests_{0};
};

class UpdaterTest : public CommandTest {
 protected:
  void SetUp() override {
    // The package is a real shell script that creates this file, so the file's existence is the
    // proof that the package was run. The script finds the path through the environment variable
    // set next.
    marker_ = home() / "installer-ran";
    setenv("QM_UPDATE_MARKER", marker_.c_str(), 1);
    server.package = "#!/bin/sh\necho ran > \"$QM_UPDATE_MARKER\"\n";
    use(trusted.public_key());
    start(config_store::UserSettings::defaults());
  }
  // The settings from use() hold the port of a server that ends with this fixture, so they are
  // replaced before the next test.
  void TearDown() override { commands::use_updater_settings({}); }

  // The platform is fixed rather than taken from the machine, so it matches the manifest's entry
  // wherever the tests run.
  void use(std::string public_key) {
    commands::use_updater_settings(
        {server.url("/latest.json"), std::move(public_key), "linux-x86_64", nullptr});
  }
  // The path picks how the package is served: "/pkg" whole, "/chunked" without a length, "/broken"
  // cut short, and "/missing" has no handler and gives a 404. The Windows entry has an unusable
  // address and signature, so choosing the wrong platform makes an install fail.
  json manifest(std::string version, std::string signature, std::string path = "/pkg") {
    return {{"version", version},
            {"notes", "Faster search"},
            {"pub_date", "2025-06-01T09:30:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server.url(path + "/quillmere-installer.sh")}, {"signature", signature}}},
              {"windows-x86_64", {{"url", "http://127.0.0.1:1/x.exe"}, {"signature", "x"}}}}}};
  }
  // A refused package is refused before anything is started, so there is nothing to wait for.
  bool installer_started() const { return std::filesystem::exists(marker_); }
  // The installer runs on its own; it writes its marker shortly after it was started.
  bool installer_ran() {
    return testing::eventually([this] { return std::filesystem::exists(marker_); });
  }

  SigningKey trusted;
  ReleaseServer server;

 private:
  std::filesystem::path marker_;
};

// A build without the key (or the manifest's address) says that it cannot update itself and
// what the user can do instead, in words for the user rather than the build's variable names.
TEST_F(UpdaterTest, ABuildWithoutTheKeySaysItCannotUpdateItself) {
  const std::string endpoint = server.url("/latest.json");
  // One setting is missing in each case. "key" is not a valid key either, yet the expected text is
  // the same, so a missing address has to be noticed before the key is parsed.
  for (const auto& [address, key] : {std::pair<std::string, std::string>{endpoint, ""},
                                     std::pair<std::string, std::string>{"", "key"}}) {
    commands::use_updater_settings({address, key, "linux-x86_64", nullptr});
    for (const char* command : {"update_check", "update_install"}) {
      const std::string why = refused(command);
      EXPECT_EQ(why, "the updater is unavailable: " + std::string(commands::kNoUpdatesInThisBuild))
          << command;
      EXPECT_EQ(why.find("QUILLMERE_"), std::string::npos) << why;
    }
  }
  EXPECT_FALSE(installer_started());
}

TEST_F(UpdaterTest, AnEqualOrOlderReleaseInstallsNothing) {
  // Equal, older, equal with a leading "v", and a pre-release, which sorts below its release. The
  // package is properly signed, so the version alone must stop the install.
  for (const char* version : {"0.1.5", "0.1.4", "v0.1.5", "0.1.5-rc.1"}) {
    server.set_manifest(manifest(version, base64(trusted.sign(server.package))));
    auto check = ok("update_check");
    // Comparing the dumped text fixes the order of the fields as well, and shows that version,
    // notes and date stay null although the manifest has them.
    EXPECT_EQ(check.dump(), R"({"current":"0.1.5","available":false,"version":null,"notes":null,)"
                            R"("date":null,"endpoint":")" +
                                server.url("/latest.json") + "\"}")
        << version;
    EXPECT_EQ(ok("update_install"), "already up to date");
  }
  EXPECT_TRUE(app->events("engine:progress").empty());
  EXPECT_FALSE(installer_started());
}

TEST_F(UpdaterTest, ANewerSignedReleaseIsDownloadedWithProgressVerifiedAndStarted) {
  server.set_manifest(manifest("0.2.0", base64(trusted.sign(server.package))));
  auto check = ok("update_check");
  EXPECT_EQ(check["available"], true);
  EXPECT_EQ(check["version"], "0.2.0");
  EXPECT_EQ(check["notes"], "Faster search");
  EXPECT_EQ(check["date"], "2025-06-01 9:30:00.0 +00:00:00");

  EXPECT_EQ(ok("update_install"),
            "downloaded 0.2.0; the installer will restart the app automatically");
  EXPECT_TRUE(installer_ran());
  auto events = app->events("engine:progress");
  // An ASSERT, because with fewer than two events size() - 2 below would wrap around.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().payload["phase"], "index");
  EXPECT_EQ(events.front().payload["message"], "download update 0.2.0");
  // The event before the closing one is the last of the download, where done has reached the
  // announced length.
  EXPECT_EQ(events[events.size() - 2].payload["done"], server.package.size());
  EXPECT_EQ(events[events.size() - 2].payload["total"], server.package.size());
  EXPECT_EQ(events.back().payload.dump(),
            R"({"phase":"done","message":"update 0.2.0 downloaded","done":1,"total":1})");
}

TEST_F(UpdaterTest, APackageWithoutAnnouncedLengthReportsTotalZero) {
  // Lengthens the script from 41 to 142 bytes so that it arrives in many pieces. The added line is
  // a shell comment, so the script still runs.
  server.package += std::string(100, '#') + "\n";
  server.set_manifest(manifest("1.0.0", trusted.sign(server.package), "/chunked"));
  EXPECT_EQ(ok("update_install"),
            "downloaded 1.0.0; the installer will restart the app automatically");
  auto events = app->events("engine:progress");
  ASSERT_GT(events.size(), 3u);
  uint64_t previous = 0;
  // Leaves out the last event, the closing one, whose total is 1. Starting from 0, done must grow
  // strictly, so an event that repeats a count fails.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].payload["total"], 0);
    EXPECT_GT(events[i].payload["done"].get<uint64_t>(), previous);
    previous = events[i].payload["done"];
  }
  EXPECT_TRUE(installer_ran());
}

TEST_F(UpdaterTest, NothingRunsUnlessTheWholePackageVerifiesWithTheTrustedKey) {
  SigningKey stranger;
  std::string tampered_comment = trusted.sign(server.package);
  // Swaps 11 characters for 11, leaving the package's own signature good; just the signature over
  // the trusted comment can catch this.
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");
  struct Case {
    const char* what;
    json manifest;
    const char* failure;
  };
  // The failures are compared as beginnings, since some go on with details that vary, such as the
  // stranger's random key id.
  const Case cases[] = {
      {"signature of other bytes", manifest("0.2.0", base64(trusted.sign("other bytes"))),
       "download or install failed: the package's signature does not verify: the signature does "
       "not match the package"},
      {"another key", manifest("0.2.0", base64(stranger.sign(server.package))),
       "download or install failed: the package's signature does not verify: the package was "
       "signed with key "},
      {"tampered trusted comment", manifest("0.2.0", tampered_comment),
       "download or install failed: the package's signature does not verify: the trusted comment"},
      {"not a signature", manifest("0.2.0", "c2lnbmF0dXJl"),
       "download or install failed: the package's signature does not verify: the signature is not"},
      {"broken download", manifest("0.2.0", base64(trusted.sign(server.package)), "/broken"),
       "download or install failed: "},
      {"missing package", manifest("0.2.0", base64(trusted.sign(server.package)), "/missing"),
       "download or install failed: `Download request failed with status: 404 Not Found`"},
  };
  for (const auto& c : cases) {
    server.set_manifest(c.manifest);
    const std::string failure = refused("update_install");
    EXPECT_TRUE(failure.starts_with(c.failure)) << c.what << ": " << failure;
  }
  EXPECT_FALSE(installer_started());
  // Refused downloads may already have reported progress, so events are allowed here, but the last
  // must not announce success.
  EXPECT_TRUE(app->events("engine:progress").empty() ||
              app->events("engine:progress").back().payload["phase"] != "done");
  // The application goes on: a good release still installs.
  server.set_manifest(manifest("0.2.0", base64(trusted.sign(server.package, false))));
  // This release is signed with hashed off, so the "Ed" form over the package's own bytes is
  // accepted too.
  EXPECT_EQ(ok("update_install"),
            "downloaded 0.2.0; the installer will restart the app automatically");
  EXPECT_TRUE(installer_ran());
}

TEST_F(UpdaterTest, BadManifestsAndAMissingKeyFailWithTheirTexts) {
  server.set_manifest({{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {}}}}});
  EXPECT_EQ(refused("update_check"),
            "update check failed: the release manifest has no package for linux-x86_64");
  // The platforms are empty as well, yet the version is what gets reported: it is checked first.
  server.set_manifest({{"version", "soon"}, {"platforms", json::object()}});
  EXPECT_EQ(refused("update_install"),
            "update check failed: the release manifest's version is not a semantic version: soon");

  // An unchanged count at the end shows that a missing or malformed key is refused before any
  // request is made.
  const int before = server.requests();
  use("");
  EXPECT_TRUE(refused("update_check").starts_with("the updater is unavailable: "));
  EXPECT_TRUE(refused("update_install").starts_with("the updater is unavailable: "));
  use("not a key");
  EXPECT_EQ(refused("update_check"),
            "the updater is unavailable: the public key is not a minisign Ed25519 key");
  EXPECT_EQ(server.requests(), before);
}

TEST(UpdaterRules, DatesAndVersions) {
  // The hour loses its leading zero while minutes and seconds keep theirs. Trailing zeros of the
  // fraction go, but one digit stays: .120 becomes .12 and .000 becomes .0. The offset gains
  // seconds.
  EXPECT_EQ(commands::release_date_text("2025-06-01T09:30:00Z"), "2025-06-01 9:30:00.0 +00:00:00");
  EXPECT_EQ(commands::release_date_text("2025-12-31T23:05:09.120+08:00"),
            "2025-12-31 23:05:09.12 +08:00:00");
  EXPECT_EQ(commands::release_date_text("2025-06-01T00:00:00.000-05:30"),
            "2025-06-01 0:00:00.0 -05:30:00");
  EXPECT_EQ(commands::release_date_text("June 1st"), std::nullopt);
  EXPECT_EQ(commands::compare_versions("0.2.0", "0.1.5"), 1);
  // Parts compare as numbers; as text, "10" would sort before "9". The same holds for the
  // pre-release parts 2 and 10 below.
  EXPECT_EQ(commands::compare_versions("0.1.10", "0.1.9"), 1);
  EXPECT_EQ(commands::compare_versions("1.0.0-alpha", "1.0.0"), -1);
  EXPECT_EQ(commands::compare_versions("1.0.0-alpha.2", "1.0.0-alpha.10"), -1);
  // Build metadata does not count in the order. A version with two parts or a leading zero is no
  // semantic version, and gives no result rather than a guess.
  EXPECT_EQ(commands::compare_versions("1.0.0+build.5", "1.0.0"), 0);
  EXPECT_EQ(commands::compare_versions("1.0", "1.0.0"), std::nullopt);
  EXPECT_EQ(commands::compare_versions("01.0.0", "1.0.0"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::testing
