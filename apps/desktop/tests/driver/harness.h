#pragma once
// A driver on fakes: a temporary data directory, a hand-driven clock, a recording shell, an
// in-memory secret store and captured diagnostics.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/account/credentials.h"
#include "lumenwick/driver/driver.h"
#include "lumenwick/driver/loop.h"
#include "lumenwick/driver/setup.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/util/file.h"
#include "lumenwick/watched_apps/watched_apps.h"
#include "support/app/test_app.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace lumenwick::driver::test {

// 2025-03-01 12:00:00 UTC: outside the default window in UTC.
inline time::Instant noon() { return time::from_unix_seconds(1740830400); }

// A fake clock whose sleep really waits a little (for tests with real threads), so a driver
// thread on it does not spin.
class NappingClock final : public time::Clock {
 public:
  explicit NappingClock(time::Instant start) : inner_(start) {}
  time::Instant now_utc() const override { return inner_.now_utc(); }
  std::chrono::nanoseconds awake() const override { return inner_.awake(); }
  std::chrono::nanoseconds since_boot() const override { return inner_.since_boot(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    inner_.advance(d);
  }

 private:
  lumenwick::testing::FakeClock inner_;
};

struct Harness {
  lumenwick::testing::TempDir tmp;
  std::filesystem::path data_dir = tmp.path() / "data";
  lumenwick::testing::TestApp fakes =
      lumenwick::testing::make_test_app({.data_dir = data_dir, .start = noon()});
  std::shared_ptr<lumenwick::testing::FakeClock> clock = fakes.clock;
  std::shared_ptr<lumenwick::testing::FixedTimeZoneSource> zones = fakes.zones;
  std::shared_ptr<lumenwick::testing::RecordingShellPort> shell = fakes.shell;
  std::shared_ptr<lumenwick::testing::FakeActivityMonitor> monitor = fakes.monitor;
  std::shared_ptr<lumenwick::testing::InMemorySecretStore> secrets = fakes.secrets;
  std::shared_ptr<lumenwick::testing::CapturingDiagnostics> diagnostics = fakes.diagnostics;
  std::shared_ptr<lumenwick::testing::FakeSystemClock> boot = fakes.boot;
  DriverSlot driver_slot = std::make_shared<util::Guarded<std::optional<Driver>>>();
  ReceiverSlot receiver_slot =
      std::make_shared<util::Guarded<std::optional<platform::SystemEventReceiver>>>();

  // The handle on the fakes, with `use_clock` in place of the fake clock when given.
  app::AppHandle app(std::shared_ptr<time::Clock> use_clock = nullptr) const {
    app::AppHandle a = fakes.handle;
    if (use_clock) a.clock = std::move(use_clock);
    return a;
  }

  std::filesystem::path file(std::string_view name) const { return data_dir / name; }

  void make_data_dir() const { std::filesystem::create_directories(data_dir); }

  void write(std::string_view name, std::string_view text) const {
    make_data_dir();
    auto ok = util::write_file_atomic(file(name), text);
    if (!ok) throw std::runtime_error(ok.error());
  }

  std::optional<std::string> read(std::string_view name) const {
    auto text = util::read_file(file(name));
    if (!text) return std::nullopt;
    return *text;
  }

  // Stores both records (linked), or only a session record.
  void store_credentials(std::string device_url, std::string session_url,
                         bool with_device = true) const {
    make_data_dir();
    credentials::StoredAllCreds creds;
    credentials::SessionCreds session;
    session.session_jwt = "jwt-secret";
    session.refresh_token = "refresh-secret";
    session.base_url = std::move(session_url);
    session.streak_current_days = 7;
    creds.session = session;
    if (with_device) {
      credentials::StoredCredentials device;
      device.device_id = "dev-1";
      device.device_token = "device-secret";
      device.base_url = std::move(device_url);
      creds.device = device;
    }
    auto ok = credentials::CredentialsStore(secrets).save_all(
        credentials::credentials_path(data_dir), creds);
    if (!ok) throw std::runtime_error(ok.error());
  }

  // Every event-log row, in order.
  std::vector<event_log::Event> rows() const {
    auto log = event_log::EventLog::open(file("events.db"));
    if (!log) return {};
    auto stmt = log->connection().prepare(
        "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events ORDER BY seq");
    if (!stmt) return {};
    auto events = event_log::collect_events(*stmt, clock->now_utc());
    return events ? *events : std::vector<event_log::Event>{};
  }
  std::vector<std::string> row_types() const {
    std::vector<std::string> out;
    for (const auto& r : rows()) out.push_back(r.type);
    return out;
  }
};

// The built-in catalog's identifiers, the watched list a started driver has.
inline std::vector<std::string> builtin_ids() {
  std::vector<std::string> ids;
  for (const auto& app : watched_apps::bundled_catalog().apps) ids.push_back(app.bundle_id);
  return ids;
}

// An instant from its RFC 3339 text (the test's own, always well-formed).
inline time::Instant utc(std::string_view text) { return *time::parse_rfc3339(text); }

inline date::year_month_day ymd(int y, unsigned m, unsigned d) {
  return date::year_month_day{date::year{y}, date::month{m}, date::day{d}};
}

// The i-th application of the built-in catalog, watched by a started driver.
inline std::string watched(std::size_t i = 0) { return builtin_ids().at(i); }

// The system's notice that an application came to the front.
inline platform::SystemEvent activated(std::string id,
                                       std::optional<std::string> name = std::nullopt) {
  return platform::SystemEvent::AppActivated{
      platform::ForegroundApp{std::move(id), std::move(name)}};
}

// A loop on the harness with its own channels; the test keeps the senders.
struct LoopRig {
  Harness& h;
  platform::SystemEventSender events;
  CommandSender commands;
  SharedHandle shared;
  std::unique_ptr<DriverLoop> loop;

  // `frontmost`: the application in front when the driver starts.
  explicit LoopRig(Harness& harness, config::Config config = default_config(),
                   std::optional<std::string> frontmost = std::nullopt,
                   platform::IdleProbe idle_probe = {})
      : h(harness) {
    h.make_data_dir();
    auto [etx, erx] = util::channel<platform::SystemEvent>();
    auto [ctx, crx] = util::channel<DriverCommand>();
    events = std::move(etx);
    commands = std::move(ctx);
    shared = std::make_shared<util::Guarded<SharedState>>(initial_shared_state(config));
    LoopInputs in{std::move(erx),  std::move(crx),       h.app(), std::move(config),
                  h.data_dir,      std::move(frontmost), shared,  h.driver_slot,
                  h.receiver_slot, std::move(idle_probe)};
    loop = std::make_unique<DriverLoop>(std::move(in));
  }

  static config::Config default_config() {
    config::Config c;
    c.watched_apps = builtin_ids();
    return c;
  }

  void start() {
    auto ok = loop->start();
    if (!ok) throw std::runtime_error(ok.error());
  }
  DriverLoop::PassOutcome pass() { return loop->pass(); }
  // Puts the loop inside a window of `night` (started now, nine hours long), or outside any.
  void open_window(std::optional<date::year_month_day> night) {
    if (!night) {
      loop->window().open.reset();
      return;
    }
    const auto now = h.clock->now_utc();
    loop->window().open = night::OpenWindow{*night, now, now + std::chrono::hours(9), "UTC"};
  }
  // A pass after the clock moved on by one sleep of the driver thread.
  DriverLoop::PassOutcome sleep_and_pass() {
    h.clock->advance(std::chrono::milliseconds(50));
    return loop->pass();
  }
};

// Passes at most `step` apart (a minute: less than a monitoring gap) until the clock reads
// `until`.
inline void run_until(LoopRig& rig, time::Instant until,
                      std::chrono::nanoseconds step = std::chrono::seconds(60)) {
  while (rig.h.clock->now_utc() < until) {
    rig.h.clock->advance(std::min<std::chrono::nanoseconds>(step, until - rig.h.clock->now_utc()));
    rig.pass();
  }
}

// What the set-up hands a driver thread: the prepared configuration, directory and shared state
// on the harness's slots, with `events` as the system-event receiver.
inline LoopInputs loop_inputs(Harness& h, app::AppHandle app, PreparedDriver prepared,
                              platform::SystemEventReceiver events) {
  return LoopInputs{.system_events = std::move(events),
                    .commands = {},
                    .app = std::move(app),
                    .config = std::move(prepared.config),
                    .data_dir = prepared.data_dir,
                    .frontmost_app = std::nullopt,
                    .shared = prepared.shared,
                    .driver_slot = h.driver_slot,
                    .receiver_slot = h.receiver_slot,
                    .idle_probe = {}};
}

// The set-up of a driver on the harness and its thread started (as the set-up thread does),
// with a receiver of a fresh system-event channel.
inline std::expected<Driver, std::string> prepare_and_start(Harness& h,
                                                            std::shared_ptr<time::Clock> clock) {
  auto app = h.app(std::move(clock));
  auto prepared = prepare_driver(app);
  if (!prepared) return std::unexpected(prepared.error());
  auto [etx, erx] = util::channel<platform::SystemEvent>();
  h.monitor->start(std::move(etx));
  return Driver::start(loop_inputs(h, std::move(app), std::move(*prepared), std::move(erx)));
}

}  // namespace lumenwick::driver::test
