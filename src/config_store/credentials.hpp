// The two secrets of the application, kept in the platform's credential store and never in a
// file: reading (with the decoding rules for values written by other tools), writing, deleting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace quillmere::config_store {

inline constexpr std::string_view kLlmApiKeyTarget = "quillmere:llm_api_key";
inline constexpr std::string_view kLocalApiPasswordTarget = "quillmere:local_api_password";

// A failed call of the platform store: the call's name and the system's message.
struct StoreFailure {
  std::string call;
  std::string message;
};

// The platform store underneath: whole values (blobs) by target name.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // The stored bytes, or nothing when there is no credential under `target`.
  virtual std::expected<std::optional<std::string>, StoreFailure> read(std::string_view target) = 0;
  // Replaces the whole value.
  virtual std::expected<void, StoreFailure> write(std::string_view target,
                                                  std::string_view bytes) = 0;
  // Removing a credential that does not exist succeeds.
  virtual std::expected<void, StoreFailure> remove(std::string_view target) = 0;
  // Why the store can hold no secret at all right now (its service is missing), or nothing
  // when it is there. A store that cannot be reached reads as empty; this tells the two apart.
  virtual std::optional<std::string> unavailable() { return std::nullopt; }
};

// The Secret Service of the desktop session (process-wide).
CredentialBackend& default_credential_store();

// The cleaned secret (possibly empty), nothing when no credential exists, or a Config error.
Result<std::optional<std::string>> read_credential(
    std::string_view target, CredentialBackend& store = default_credential_store());

// Stores `secret` as UTF-8; an empty secret deletes the credential.
Result<void> write_credential(std::string_view target, std::string_view secret,
                              CredentialBackend& store = default_credential_store());

// Deleting a credential that does not exist succeeds.
Result<void> delete_credential(std::string_view target,
                               CredentialBackend& store = default_credential_store());

// Turns a stored value into the secret: UTF-16LE (with or without a byte-order mark) or UTF-8,
// trailing NULs removed, trimmed; inner NULs and control characters are Config errors whose
// texts say how to repair the credential under `target`.
Result<std::string> decode_credential(std::string_view blob, std::string_view target);

// Strict UTF-16LE to UTF-8; an odd length or an unpaired surrogate is a Config error.
Result<std::string> decode_utf16le(std::string_view bytes);

}  // namespace quillmere::config_store
