/*
 * Keeps credentials in the desktop keyring through libsecret's blocking calls, with the target
 * string as both the lookup attribute and the item label. Reading, writing and removing share
 * kSchema and one error path: libsecret fills a raw GError, ErrorPtr takes it over, and
 * is_unavailable tells a missing service from a real failure. A missing service reads as no
 * credential and counts as removed, but makes a write fail. The availability check asks the
 * session bus directly and touches no item.
 */
#include "config_store/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::config_store {
namespace {

// The attribute name must stay "target", the name the calls below pass as variable arguments; the
// null name ends the list. With SECRET_SCHEMA_NONE the schema name takes part in matching, so
// changing it would hide items stored earlier.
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
  // Codes are numbered per domain, so the domain is settled before a code is compared. An error
  // from libsecret's own domain ends here as a real failure.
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
  // A null value without an error means that no item has this target.
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The bytes belong to value, so they are copied before the unref; the explicit length keeps NUL
  // bytes inside a secret.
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
  // Storing under attributes that an item already has updates that item, so saving a target twice
  // leaves one entry.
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
  // Clearing a target without an item returns false but sets no error, so the result is ignored
  // and the removal succeeds.
  secret_password_clear_sync(&kSchema, nullptr, &raw_error, "target", name.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (!error || is_unavailable(error.get())) return {};
  return std::unexpected(failure("secret_password_clear_sync", error.get()));
}

std::optional<std::string> SecretServiceStore::unavailable() {
  GError* raw_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (!bus) return std::string("no D-Bus session bus (") + (error ? error->message : "?") + ")";
  // Calls one method of the bus daemon, waiting at most 5000 ms, and turns either reply into a
  // list: (b) gives one entry for true and none for false, (as) gives the names. A failed call
  // also gives an empty list and so counts as a no.
  auto names = [bus](const char* method, GVariant* args) {
    std::vector<std::string> out;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return out;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      if (owned) out.emplace_back("owned");
    } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      g_variant_get(reply, "(as)", &iter);
      while (g_variant_iter_next(iter, "&s", &name)) out.emplace_back(name);
      g_variant_iter_free(iter);
    }
    g_variant_unref(reply);
    return out;
  };
  constexpr const char* kService = "org.freedesktop.secrets";
  bool present = !names("NameHasOwner", g_variant_new("(s)", kService)).empty();
  // A service that is not running but can be started on demand counts as present.
  if (!present) {
    auto startable = names("ListActivatableNames", nullptr);
    present = std::find(startable.begin(), startable.end(), kService) != startable.end();
  }
  // g_bus_get_sync handed over a reference, which is dropped after the last use of bus in the
  // lambda.
  g_object_unref(bus);
  if (present) return std::nullopt;
  return std::string("no Secret Service on the session bus");
}

CredentialBackend& default_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace quillmere::config_store
