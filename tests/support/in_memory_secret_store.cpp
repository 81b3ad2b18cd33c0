#include "support/in_memory_secret_store.h"

#include <utility>

namespace lumenwick::testing {

std::optional<std::string> InMemorySecretStore::failure(Operation op) {
  ++calls_[op];
  if (auto it = failures_.find(op); it != failures_.end()) return it->second;
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> InMemorySecretStore::read(
    std::string_view item) {
  std::lock_guard lock(mutex_);
  if (auto f = failure(Operation::Read)) return std::unexpected(*f);
  if (auto it = items_.find(item); it != items_.end())
    return std::optional<std::string>(it->second);
  return std::optional<std::string>();
}

std::expected<bool, std::string> InMemorySecretStore::contains(std::string_view item) {
  std::lock_guard lock(mutex_);
  if (auto f = failure(Operation::Contains)) return std::unexpected(*f);
  return items_.find(item) != items_.end();
}

std::expected<void, std::string> InMemorySecretStore::write(std::string_view item,
                                                            std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto f = failure(Operation::Write)) return std::unexpected(*f);
  items_.insert_or_assign(std::string(item), std::string(secret));
  return {};
}

std::expected<void, std::string> InMemorySecretStore::remove(std::string_view item) {
  std::lock_guard lock(mutex_);
  if (auto f = failure(Operation::Remove)) return std::unexpected(*f);
  if (auto it = items_.find(item); it != items_.end()) items_.erase(it);
  return {};
}

void InMemorySecretStore::fail(Operation op, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[op] = std::move(message);
}

void InMemorySecretStore::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::map<std::string, std::string, std::less<>> InMemorySecretStore::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::size_t InMemorySecretStore::calls(Operation op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace lumenwick::testing
