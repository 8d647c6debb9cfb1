// Credentials in the desktop session's Secret Service (through libsecret), one item per target,
// found by the attribute "target". Without a reachable Secret Service nothing is stored: a read
// finds nothing, a removal has nothing to remove, and a write fails.
#pragma once

#include "config_store/credentials.hpp"

namespace quillmere::config_store {

class SecretServiceStore : public CredentialBackend {
 public:
  std::expected<std::optional<std::string>, StoreFailure> read(std::string_view target) override;
  std::expected<void, StoreFailure> write(std::string_view target, std::string_view bytes) override;
  std::expected<void, StoreFailure> remove(std::string_view target) override;
  // No session bus, or no Secret Service running or startable on it.
  std::optional<std::string> unavailable() override;
};

}  // namespace quillmere::config_store
