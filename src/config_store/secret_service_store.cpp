#include "config_store/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace quillmere::config_store {
namespace {

const SecretSchema kSchema = {
    "org.quillmere.Credential",
    SECRET_SCHEMA_NONE,
    {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// No session bus, or no Secret Service on it: nothing can be stored or found.
bool is_unavailable(const GError* e) {
  // Connecting to the bus failed; a call that timed out found a bus and is a real failure.
  if (e->domain == G_IO_ERROR)
    return e->code != G_IO_ERROR_TIMED_OUT && e->code != G_IO_ERROR_CANCELLED;
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

StoreFailure failure(const char* call, const GError* e) {
  return {call, e->message};
}

}  // namespace

std::expected<std::optional<std::string>, StoreFailure> SecretServiceStore::read(
    std::string_view target) {
  const std::string name(target);
  GError* raw_error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(&kSchema, nullptr, &raw_error, "target",
                                                          name.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) {
    if (is_unavailable(error.get())) return std::nullopt;
    return std::unexpected(failure("secret_password_lookup_binary_sync", error.get()));
  }
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string blob(bytes, length);
  secret_value_unref(value);
  return blob;
}

std::expected<void, StoreFailure> SecretServiceStore::write(std::string_view target,
                                                            std::string_view bytes) {
  const std::string name(target);
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  GError* raw_error = nullptr;
  secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, name.c_str(), value,
                                    nullptr, &raw_error, "target", name.c_str(), nullptr);
  secret_value_unref(value);
  ErrorPtr error(raw_error);
  if (!error) return {};
  constexpr const char* kCall = "secret_password_store_binary_sync";
  if (is_unavailable(error.get()))
    return std::unexpected(StoreFailure{
        kCall, std::string("no Secret Service is available (") + error->message +
                   "); start a keyring service that offers the Secret Service (such as GNOME "
                   "Keyring) and save again; the secret is never written to a file"});
  return std::unexpected(failure(kCall, error.get()));
}

std::expected<void, StoreFailure> SecretServiceStore::remove(std::string_view target) {
  const std::string name(target);
  GError* raw_error = nullptr;
  secret_password_clear_sync(&kSchema, nullptr, &raw_error, "target", name.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (!error || is_unavailable(error.get())) return {};
  return std::unexpected(failure("secret_password_clear_sync", error.get()));
}

CredentialBackend& default_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace quillmere::config_store
