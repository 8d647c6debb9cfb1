// Credentials held in memory for the life of the object: a stand-in for the platform store in
// tests and wherever no secret may outlive the process.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "config_store/credentials.hpp"

namespace quillmere::config_store {

class MemoryCredentialStore : public CredentialBackend {
 public:
  std::expected<std::optional<std::string>, StoreFailure> read(std::string_view target) override;
  std::expected<void, StoreFailure> write(std::string_view target, std::string_view bytes) override;
  std::expected<void, StoreFailure> remove(std::string_view target) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> blobs_;
};

}  // namespace quillmere::config_store
