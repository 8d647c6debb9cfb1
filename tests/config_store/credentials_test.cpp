/*
 * Checks how keyring bytes become a credential and how store failures become error texts. Raw
 * blobs go straight to decode_credential, while the read, write and delete calls run against three
 * kinds of backend: one in memory, one that fails on each call, and the Secret Service store on a
 * bus without that service. A missing entry, a blank secret and a failed call must stay three
 * different results. The bus tests change a process-wide environment variable, so a guard object
 * puts it back when the test ends.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>

#include "config_store/credentials.hpp"
#include "config_store/memory_credential_store.hpp"
#include "config_store/secret_service_store.hpp"

namespace quillmere::config_store {
namespace {

using namespace std::string_literals;

// Starts with a full stop because it is appended straight to the fault. Of the errors below, those
// for NUL bytes and control characters carry it, while the UTF-16LE errors end without it.
const std::string kRepair =
    ". Re-save the key in Settings -> Model, or delete \"quillmere:llm_api_key\" in the keyring "
    "(Secret Service; Seahorse shows it) and enter it again";

TEST(CredentialDecoding, RawBlobsFromThisAppAndOtherTools) {
  struct Case {
    // Blobs that contain NUL use the s suffix, since conversion from a plain literal would stop at
    // the first NUL. Splitting a literal after \xFE matters too: a following letter a is a hex
    // digit and would join the escape.
    std::string blob;
    std::string expected;  // the secret, or "!" followed by the error text
  };
  // Holds both the "!" marker and the "Config error: " that to_string() puts before the message.
  const std::string prefix = "!Config error: could not read the API key from the keyring: ";
  // The surrogate pair bytes 3D D8 11 DD are the units D83D and DD11, which give U+1F511.
  // "k\xFF\xFE" has three bytes, so it cannot be whole 16-bit units, while D800 and DC00 without a
  // partner have an even length but are no valid text. "key\0\0" loses its trailing NULs, but the
  // NUL inside "ke\0y" is an error. The newline in " key \n" is trimmed and so does not count as a
  // control character, unlike the tab inside "k\te y". C2 85 is the UTF-8 form of the control
  // character U+0085.
  for (const auto& [blob, expected] : std::vector<Case>{
           {"sk-abc", "sk-abc"},
           {"clé-密钥-🔑", "clé-密钥-🔑"},
           {"", ""},
           {"\xFF\xFE", ""},
           {"a\0b\0c\0\0\0"s, "abc"},  // UTF-16LE with a terminating NUL
           {"\xFF\xFE"
            "a\0b\0c\0\0\0"s,
            "abc"},  // the same after a byte-order mark
           {"\xFF\xFE"
            "\x3D\xD8\x11\xDD"s,
            "🔑"},                          // a surrogate pair
           {"\xE9\x00"s, "é"},             // UTF-16LE of a Latin letter
           {"\x2D\x4E\x87\x65"s, "中文"},  // not UTF-8, so UTF-16LE
           {" key \n", "key"},
           {"key\0\0"s, "key"},
           {"\0\0"s, ""},
           {"k\xFF\xFE", prefix + "the stored value is not a valid UTF-16LE string"},
           {"\xFF\xFE\x00\xD8"s, prefix + "the stored value is not valid UTF-16LE text"},
           {"\xFF\xFE\x00\xDC\x41\x00"s, prefix + "the stored value is not valid UTF-16LE text"},
           {"ke\0y"s, prefix + "the stored value contains NUL bytes" + kRepair},
           {"k\te y", prefix +
                          "the stored value contains control characters (it may have been "
                          "written as UTF-16 by another tool)" +
                          kRepair},
           {"k\xC2\x85y", prefix +
                              "the stored value contains control characters (it may have been "
                              "written as UTF-16 by another tool)" +
                              kRepair},
       }) {
    auto decoded = decode_credential(blob, kLlmApiKeyTarget);
    // The "!" keeps an error from matching an expected secret, so one string comparison covers
    // both outcomes.
    EXPECT_EQ(decoded ? *decoded : "!" + decoded.error().to_string(), expected);
  }
}

// The target chooses both the name of the secret and the repair advice, so a password fault must
// not send the user to the API key entry.
TEST(CredentialDecoding, PasswordMessagesNameTheirOwnTarget) {
  auto decoded = decode_credential("p\0w"s, kLocalApiPasswordTarget);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(),
            "could not read the local API password from the keyring: the stored value "
            "contains NUL bytes. Re-save the password in Settings, or delete "
            "\"quillmere:local_api_password\" in the keyring (Secret Service; Seahorse shows it) "
            "and enter it again");
  // decode_utf16le takes no target, and its message speaks of the API key. Three bytes are one and
  // a half 16-bit units, hence the error.
  EXPECT_EQ(decode_utf16le("abc").error().message(),
            "could not read the API key from the keyring: the stored value is not a valid "
            "UTF-16LE string");
  EXPECT_EQ(*decode_utf16le("h\0i\0"s), "hi");
}

// The steps build on each other: each read sees what the writes and deletes before it left in the
// same store.
TEST(CredentialStore, ReadWriteDeleteThroughABackend) {
  MemoryCredentialStore store;
  // The star unwraps only the outer result. What remains is an optional, where nullopt means that
  // no entry exists, which is not an error.
  EXPECT_EQ(*read_credential(kLlmApiKeyTarget, store), std::nullopt);
  ASSERT_TRUE(write_credential(kLlmApiKeyTarget, "sk-ü", store).has_value());
  // Reads the backend directly, without decoding, to pin the stored form.
  EXPECT_EQ(store.read(kLlmApiKeyTarget)->value(), "sk-ü");  // the UTF-8 bytes, nothing more
  EXPECT_EQ(*read_credential(kLlmApiKeyTarget, store), "sk-ü");
  EXPECT_EQ(*read_credential(kLocalApiPasswordTarget, store), std::nullopt);

  ASSERT_TRUE(write_credential(kLlmApiKeyTarget, "sk-2", store).has_value());
  EXPECT_EQ(*read_credential(kLlmApiKeyTarget, store), "sk-2");
  ASSERT_TRUE(write_credential(kLlmApiKeyTarget, "", store).has_value());  // empty deletes
  EXPECT_EQ(*read_credential(kLlmApiKeyTarget, store), std::nullopt);
  // The entry is already gone here, so deleting must succeed when there is nothing to delete. The
  // next line asks the same of saving an empty value for a target that was never written.
  EXPECT_TRUE(delete_credential(kLlmApiKeyTarget, store).has_value());
  EXPECT_TRUE(write_credential(kLocalApiPasswordTarget, "", store).has_value());

  // Goes around write_credential to plant a value of spaces. Reading trims it to an empty string,
  // yet the result is not nullopt, so callers can tell a blank entry from a missing one.
  ASSERT_TRUE(store.write(kLlmApiKeyTarget, "   ").has_value());
  EXPECT_EQ(*read_credential(kLlmApiKeyTarget, store), "");  // present but blank
}

// A backend whose calls fail as a broken platform store would.
class FailingStore : public CredentialBackend {
 public:
  // The first string names the failed operation and the second is the text for the user. In the
  // messages expected below, only the write error shows the operation name.
  std::expected<std::optional<std::string>, StoreFailure> read(std::string_view) override {
    return std::unexpected(StoreFailure{"lookup", "The keyring is locked"});
  }
  std::expected<void, StoreFailure> write(std::string_view, std::string_view) override {
    return std::unexpected(StoreFailure{"store", "Access denied"});
  }
  std::expected<void, StoreFailure> remove(std::string_view) override {
    return std::unexpected(StoreFailure{"clear", "Access denied"});
  }
};

TEST(CredentialStore, BackendFailuresBecomeConfigErrors) {
  FailingStore store;
  EXPECT_EQ(read_credential(kLlmApiKeyTarget, store).error().to_string(),
            "Config error: could not read the credential from the keyring: The keyring is "
            "locked");
  EXPECT_EQ(write_credential(kLlmApiKeyTarget, "k", store).error().to_string(),
            "Config error: keyring operation failed (store): Access denied");
  // An empty value takes the delete path, so the failure comes from remove() and is worded as a
  // failed deletion.
  EXPECT_EQ(write_credential(kLlmApiKeyTarget, "", store).error().to_string(),
            "Config error: could not delete the credential from the keyring: Access denied");
}

// Points DBUS_SESSION_BUS_ADDRESS elsewhere for one test and restores it afterwards.
class BusAddress {
 public:
  explicit BusAddress(const char* address) {
    // The old value is copied into a string before set() runs, because setenv may invalidate the
    // pointer that getenv returned.
    if (const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = saved;
    set(address);
  }
  ~BusAddress() { set(saved_ ? saved_->c_str() : nullptr); }
  // A null address removes the variable, which is different from setting it to an empty string.
  void set(const char* address) {
    if (address)
      setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  // Empty when the variable did not exist, in which case the destructor unsets it again.
  std::optional<std::string> saved_;
};

// With no session bus the Secret Service cannot be reached: nothing is found, nothing can be
// stored, and nothing needs deleting. None of it may hang.
TEST(SecretServiceStore, WithoutASessionBus) {
  BusAddress bus("unix:path=/nonexistent/quillmere-test-bus");
  SecretServiceStore store;
  EXPECT_EQ(*read_credential(kLlmApiKeyTarget, store), std::nullopt);
  auto written = write_credential(kLlmApiKeyTarget, "sk-test", store);
  ASSERT_FALSE(written.has_value());
  // Only the start is compared, so further detail may follow. The text in parentheses names the
  // operation that failed.
  EXPECT_TRUE(written.error().message().starts_with(
      "keyring operation failed (secret_password_store_binary_sync): no Secret "
      "Service is available"))
      << written.error().message();
  // The secret being saved must not leak into the error text.
  EXPECT_EQ(written.error().message().find("sk-test"), std::string::npos);
  EXPECT_TRUE(delete_credential(kLlmApiKeyTarget, store).has_value());
  bus.set(nullptr);  // as in CI: no session at all
  EXPECT_TRUE(read_credential(kLocalApiPasswordTarget, store).has_value());
}

// A session bus on which no Secret Service runs (a headless session): the same outcomes.
TEST(SecretServiceStore, OnASessionBusWithoutTheService) {
  if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "no dbus-daemon here";
  // With --fork the command returns while the daemon keeps running, so the pipe can be read and
  // closed. Both values go to descriptor 1, the address on the first line and the process id on
  // the second.
  FILE* out = popen("/usr/bin/dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  ASSERT_NE(out, nullptr);
  char address[512] = {}, pid_text[32] = {};
  bool started = fgets(address, sizeof address, out) && fgets(pid_text, sizeof pid_text, out);
  pclose(out);
  ASSERT_TRUE(started);
  // strcspn gives the index of the newline, or the length if there is none, so the write stays
  // inside the buffer either way.
  address[strcspn(address, "\n")] = '\0';
  const pid_t daemon = static_cast<pid_t>(atol(pid_text));
  // Must hold before the id reaches kill(): 0 would signal the test's own process group, and -1
  // nearly all processes the user may signal.
  ASSERT_GT(daemon, 0);
  // Stops the forked daemon even when a later ASSERT returns early. It is declared before the bus
  // and the store, so it is destroyed after them.
  struct StopDaemon {
    pid_t pid;
    ~StopDaemon() { kill(pid, SIGTERM); }
  } stop{daemon};
  BusAddress bus(address);
  SecretServiceStore store;
  EXPECT_EQ(*read_credential(kLlmApiKeyTarget, store), std::nullopt);
  auto written = write_credential(kLlmApiKeyTarget, "sk-test", store);
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().message().find("no Secret Service is available"), std::string::npos)
      << written.error().message();
  EXPECT_TRUE(delete_credential(kLlmApiKeyTarget, store).has_value());
}

}  // namespace
}  // namespace quillmere::config_store
