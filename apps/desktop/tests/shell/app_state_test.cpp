#include "lumenwick/shell/app_state.h"

#include <gtest/gtest.h>

namespace lumenwick::shell {
namespace {

template <class T>
void poison(const std::shared_ptr<util::Guarded<T>>& slot) {
  try {
    (void)slot->with([](T&) -> int { throw std::runtime_error("holder failed"); });
  } catch (const std::exception&) {
  }
}

driver::Driver some_driver() {
  auto [tx, rx] = util::channel<driver::DriverCommand>();
  (void)rx;
  return driver::Driver(std::move(tx), nullptr, "/tmp/none");
}

TEST(AppState, StartsWithOnlyTheReceiverParked) {
  auto [tx, rx] = util::channel<platform::SystemEvent>();
  IdleProbe probe([] { return std::optional<double>(3.5); });
  auto state = AppState::create(std::move(rx), probe);
  EXPECT_FALSE(state.driver->with([](auto& d) { return d.has_value(); }).value());
  EXPECT_FALSE(state.pairing->with([](auto& p) { return p.has_value(); }).value());
  auto parked = take_slot(state.system_events);
  ASSERT_TRUE(parked);
  ASSERT_TRUE(tx.send(platform::SystemEvent::DidWake{}));
  EXPECT_TRUE(parked->try_recv().has_value());
  EXPECT_FALSE(take_slot(state.system_events));  // taken: empty now
  EXPECT_EQ(state.idle_probe(), 3.5);
  EXPECT_TRUE(state.idle_probe.shares_with(probe));
  // The probe of this platform knows nothing; copies share its callable.
  const IdleProbe platform_probe = platform::idle_probe();
  EXPECT_EQ(platform_probe(), std::nullopt);
  const IdleProbe copy = platform_probe;
  EXPECT_TRUE(copy.shares_with(platform_probe));
  EXPECT_FALSE(copy.shares_with(platform::idle_probe()));
}

TEST(AppState, DriverCallAnswersTheSlotTexts) {
  auto [tx, rx] = util::channel<platform::SystemEvent>();
  auto state = AppState::create(std::move(rx), {});
  auto call = [&] {
    return with_driver(state.driver,
                       [](const driver::Driver&) -> std::expected<int, std::string> { return 1; });
  };
  EXPECT_EQ(call().error(), "Driver not initialized");
  ASSERT_TRUE(fill_slot(state.driver, some_driver()));
  EXPECT_EQ(call().value(), 1);
  poison(state.driver);
  EXPECT_EQ(call().error(), "Lock error: poisoned lock: another task failed inside");
  // A poisoned slot can be neither filled nor taken; nothing crashes.
  EXPECT_FALSE(fill_slot(state.driver, some_driver()));
  EXPECT_FALSE(take_slot(state.driver));
}

TEST(AppState, PairingSessionSharesItsCancelFlag) {
  PairingSession session{"https://example.test/pair/ABC"};
  const auto copy = session;
  EXPECT_FALSE(copy.cancelled());
  session.raise_cancel();
  EXPECT_TRUE(copy.cancelled());
  PairingSession other;
  EXPECT_FALSE(other.cancelled());  // a new session has its own flag
}

}  // namespace
}  // namespace lumenwick::shell
