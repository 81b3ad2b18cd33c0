#pragma once
// A secret store whose chosen operations wait until the test lets them go, on top of an
// in-memory one: a keyring whose answer waits on its user (a password prompt that stands).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include "lumenwick/platform/secret_store.h"
#include "support/in_memory_secret_store.h"

namespace lumenwick::testing {

// Thread-safe.
class HoldingSecretStore final : public platform::SecretStore {
 public:
  using Operation = InMemorySecretStore::Operation;

  explicit HoldingSecretStore(std::shared_ptr<InMemorySecretStore> inner);
  // Lets every held call go at the end.
  ~HoldingSecretStore() override;

  std::expected<std::optional<std::string>, std::string> read(std::string_view item) override;
  std::expected<bool, std::string> contains(std::string_view item) override;
  std::expected<void, std::string> write(std::string_view item, std::string_view secret) override;
  std::expected<void, std::string> remove(std::string_view item) override;

  // Later calls of `op` wait until release(), then go on to the inner store.
  void hold(Operation op);
  // Lets every held call go; the operations are no longer held.
  void release();
  // Waits until at least `count` calls have been held in all; false on time-out.
  bool wait_held(std::size_t count, std::chrono::milliseconds timeout) const;
  // Calls held in all so far (those let go included).
  std::size_t held_calls() const;

 private:
  void pass(Operation op);

  std::shared_ptr<InMemorySecretStore> inner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::set<Operation> holding_;
  std::size_t held_calls_ = 0;
};

}  // namespace lumenwick::testing
