#pragma once
// The secret store on the Secret Service (gnome-keyring, KWallet's bridge ...) through libsecret:
// one item per name in the user's default collection (the login keyring), found again by its
// attributes "service" and "account".

#include <string>

#include "lumenwick/platform/secret_store.h"

namespace lumenwick::linux_impl {

inline constexpr const char* kSecretService = "com.lumenwick.desktop";

class LibsecretStore final : public platform::SecretStore {
 public:
  // `service` is the "service" attribute of every item; tests pass a name of their own.
  explicit LibsecretStore(std::string service = kSecretService);

  std::expected<std::optional<std::string>, std::string> read(std::string_view item) override;
  std::expected<bool, std::string> contains(std::string_view item) override;
  std::expected<void, std::string> write(std::string_view item, std::string_view secret) override;
  std::expected<void, std::string> remove(std::string_view item) override;

 private:
  std::string service_;
};

}  // namespace lumenwick::linux_impl
