/*
 * Implements the credential backend as a map in process memory, with each method holding one mutex
 * throughout and none reporting a StoreFailure.
 */
#include "config_store/memory_credential_store.hpp"

namespace quillmere::config_store {

std::expected<std::optional<std::string>, StoreFailure> MemoryCredentialStore::read(
    std::string_view target) {
  std::lock_guard lock(mutex_);
  // The map's transparent comparator allows lookup by string_view without building a string.
  auto it = blobs_.find(target);
  if (it == blobs_.end()) return std::nullopt;
  // Copied while the lock is held, so later writes cannot affect it.
  return it->second;
}

std::expected<void, StoreFailure> MemoryCredentialStore::write(std::string_view target,
                                                               std::string_view bytes) {
  std::lock_guard lock(mutex_);
  blobs_.insert_or_assign(std::string(target), std::string(bytes));
  return {};
}

std::expected<void, StoreFailure> MemoryCredentialStore::remove(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (auto it = blobs_.find(target); it != blobs_.end()) blobs_.erase(it);
  return {};
}

}  // namespace quillmere::config_store
