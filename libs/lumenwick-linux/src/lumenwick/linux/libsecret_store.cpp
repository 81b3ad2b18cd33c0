#include "lumenwick/linux/libsecret_store.h"

// For secret_service_search_for_dbus_paths_sync: it lists the items' object paths without building
// an item object per match (the item objects of a search are leaked by libsecret).
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "lumenwick/linux/gerror_text.h"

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

// The error's text; a generic one when the error carries none.
std::string message_of(const GError* error) {
  return error_text(error, "unknown Secret Service error");
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service) : service_(std::move(service)) {}

std::expected<std::optional<std::string>, std::string> LibsecretStore::read(std::string_view item) {
  const std::string account(item);
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretValue) value = secret_password_lookup_binary_sync(
      schema(), nullptr, &error, "service", service_.c_str(), "account", account.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(message_of(error));
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  return std::optional<std::string>(
      std::string(data != nullptr ? data : "", data != nullptr ? length : 0));
}

std::expected<bool, std::string> LibsecretStore::contains(std::string_view item) {
  const std::string account(item);
  g_autoptr(GError) error = nullptr;
  // No session is opened and nothing is unlocked: the items are only listed, not opened.
  g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (error != nullptr) return std::unexpected(message_of(error));
  g_autoptr(GHashTable) attributes = secret_attributes_build(schema(), "service", service_.c_str(),
                                                             "account", account.c_str(), nullptr);
  if (attributes == nullptr) {
    return std::unexpected(std::string("the item's name is not valid UTF-8"));
  }
  g_auto(GStrv) unlocked = nullptr;
  g_auto(GStrv) locked = nullptr;
  const gboolean ok = secret_service_search_for_dbus_paths_sync(
      service, schema(), attributes, nullptr, &unlocked, &locked, &error);
  if (error != nullptr) return std::unexpected(message_of(error));
  if (!ok) return std::unexpected(std::string("the Secret Service did not answer the search"));
  return (unlocked != nullptr && unlocked[0] != nullptr) ||
         (locked != nullptr && locked[0] != nullptr);
}

std::expected<void, std::string> LibsecretStore::write(std::string_view item,
                                                       std::string_view secret) {
  const std::string account(item);
  const std::string label = fmt::format("Lumenwick {}", account);
  g_autoptr(SecretValue) value = secret_value_new(secret.empty() ? "" : secret.data(),
                                                  static_cast<gssize>(secret.size()), "text/plain");
  g_autoptr(GError) error = nullptr;
  const gboolean ok = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
      service_.c_str(), "account", account.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(message_of(error));
  if (!ok) return std::unexpected(std::string("the Secret Service did not store the item"));
  return {};
}

std::expected<void, std::string> LibsecretStore::remove(std::string_view item) {
  const std::string account(item);
  g_autoptr(GError) error = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                             account.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(message_of(error));
  return {};
}

}  // namespace lumenwick::linux_impl
