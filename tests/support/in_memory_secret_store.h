#pragma once
// A secret store held in memory, with failures that tests can switch on per operation.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/platform/secret_store.h"

namespace lumenwick::testing {

// Thread-safe.
class InMemorySecretStore final : public platform::SecretStore {
 public:
  enum class Operation { Read, Contains, Write, Remove };

  std::expected<std::optional<std::string>, std::string> read(std::string_view item) override;
  std::expected<bool, std::string> contains(std::string_view item) override;
  std::expected<void, std::string> write(std::string_view item, std::string_view secret) override;
  std::expected<void, std::string> remove(std::string_view item) override;

  // Every later call of `op` fails with `message` until clear_failures().
  void fail(Operation op, std::string message);
  void clear_failures();

  // The items as they stand.
  std::map<std::string, std::string, std::less<>> items() const;
  // How often `op` was called (failed calls included).
  std::size_t calls(Operation op) const;

 private:
  std::optional<std::string> failure(Operation op);

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  std::map<Operation, std::string> failures_;
  std::map<Operation, std::size_t> calls_;
};

}  // namespace lumenwick::testing
