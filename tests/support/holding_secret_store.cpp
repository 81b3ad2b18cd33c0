#include "support/holding_secret_store.h"

#include <utility>

namespace lumenwick::testing {

HoldingSecretStore::HoldingSecretStore(std::shared_ptr<InMemorySecretStore> inner)
    : inner_(std::move(inner)) {}

HoldingSecretStore::~HoldingSecretStore() { release(); }

void HoldingSecretStore::pass(Operation op) {
  std::unique_lock lock(mutex_);
  if (!holding_.contains(op)) return;
  ++held_calls_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !holding_.contains(op); });
}

std::expected<std::optional<std::string>, std::string> HoldingSecretStore::read(
    std::string_view item) {
  pass(Operation::Read);
  return inner_->read(item);
}

std::expected<bool, std::string> HoldingSecretStore::contains(std::string_view item) {
  pass(Operation::Contains);
  return inner_->contains(item);
}

std::expected<void, std::string> HoldingSecretStore::write(std::string_view item,
                                                           std::string_view secret) {
  pass(Operation::Write);
  return inner_->write(item, secret);
}

std::expected<void, std::string> HoldingSecretStore::remove(std::string_view item) {
  pass(Operation::Remove);
  return inner_->remove(item);
}

void HoldingSecretStore::hold(Operation op) {
  std::lock_guard lock(mutex_);
  holding_.insert(op);
}

void HoldingSecretStore::release() {
  {
    std::lock_guard lock(mutex_);
    holding_.clear();
  }
  changed_.notify_all();
}

bool HoldingSecretStore::wait_held(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_calls_ >= count; });
}

std::size_t HoldingSecretStore::held_calls() const {
  std::lock_guard lock(mutex_);
  return held_calls_;
}

}  // namespace lumenwick::testing
