#pragma once
// Where the service tokens rest: one secret per named item of the user's login keyring. The real
// store is the Secret Service (lumenwick/linux/libsecret_store.h).
//
// Error texts are the store's own descriptions and never contain a secret.
//
// Threads: any thread, several at once: the driver thread, its set-up thread, the pairing thread
// and the command tasks call it, and the main thread asks `contains` when it checks at start-up
// whether the computer is linked. Every call blocks until the store answers; `read`, `write` and
// `remove` may wait on the keyring's user (a prompt to create or unlock it, which may stand for
// hours), so only `contains` (which unlocks nothing) is fit for the main thread, and the driver's
// loop reaches the store only through credentials::CredentialsWorker.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret of the item named `item`; none when there is no such item.
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view item) = 0;
  // Whether the item exists, without fetching its secret (no unlocking needed).
  virtual std::expected<bool, std::string> contains(std::string_view item) = 0;
  // Stores `secret` (the empty text included) in the item, replacing the one already there.
  virtual std::expected<void, std::string> write(std::string_view item,
                                                 std::string_view secret) = 0;
  // Deletes the item; an item that is not there is no failure.
  virtual std::expected<void, std::string> remove(std::string_view item) = 0;
};

}  // namespace lumenwick::platform
