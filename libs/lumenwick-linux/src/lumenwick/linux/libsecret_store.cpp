#include "lumenwick/linux/libsecret_store.h"

// For secret_service_search_for_dbus_paths_sync: it lists the items' object paths without building
// an item object per match (the item objects of a search are leaked by libsecret).
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <fmt/format.h>

namespace lumenwick::linux_impl {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {"com.lumenwick.desktop.Token",
                                       SECRET_SCHEMA_NONE,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Takes the error's message and frees it.
std::string take_message(GError* error) {
  std::string message = error != nullptr && error->message != nullptr
                            ? error->message
                            : "unknown Secret Service error";
  if (error != nullptr) g_error_free(error);
  return message;
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service) : service_(std::move(service)) {}

std::expected<std::optional<std::string>, std::string> LibsecretStore::read(std::string_view item) {
  const std::string account(item);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(
      schema(), nullptr, &error, "service", service_.c_str(), "account", account.c_str(), nullptr);
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return std::unexpected(take_message(error));
  }
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string secret(data != nullptr ? data : "", data != nullptr ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(secret));
}

std::expected<bool, std::string> LibsecretStore::contains(std::string_view item) {
  const std::string account(item);
  GError* error = nullptr;
  // No session is opened and nothing is unlocked: the items are only listed, not opened.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (error != nullptr) {
    if (service != nullptr) g_object_unref(service);
    return std::unexpected(take_message(error));
  }
  GHashTable* attributes = secret_attributes_build(schema(), "service", service_.c_str(), "account",
                                                   account.c_str(), nullptr);
  if (attributes == nullptr) {
    g_object_unref(service);
    return std::unexpected(std::string("the item's name is not valid UTF-8"));
  }
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  const gboolean ok = secret_service_search_for_dbus_paths_sync(
      service, schema(), attributes, nullptr, &unlocked, &locked, &error);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  const bool any = (unlocked != nullptr && unlocked[0] != nullptr) ||
                   (locked != nullptr && locked[0] != nullptr);
  g_strfreev(unlocked);
  g_strfreev(locked);
  if (error != nullptr) return std::unexpected(take_message(error));
  if (!ok) return std::unexpected(std::string("the Secret Service did not answer the search"));
  return any;
}

std::expected<void, std::string> LibsecretStore::write(std::string_view item,
                                                       std::string_view secret) {
  const std::string account(item);
  const std::string label = fmt::format("Lumenwick {}", account);
  SecretValue* value = secret_value_new(secret.empty() ? "" : secret.data(),
                                        static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  const gboolean ok = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
      service_.c_str(), "account", account.c_str(), nullptr);
  secret_value_unref(value);
  if (error != nullptr) return std::unexpected(take_message(error));
  if (!ok) return std::unexpected(std::string("the Secret Service did not store the item"));
  return {};
}

std::expected<void, std::string> LibsecretStore::remove(std::string_view item) {
  const std::string account(item);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                             account.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_message(error));
  return {};
}

}  // namespace lumenwick::linux_impl
