#include "lumenwick/driver/driver.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "lumenwick/account/credentials.h"
#include "lumenwick/config/config_rules.h"
#include "lumenwick/driver/loop.h"
#include "lumenwick/driver/paths.h"
#include "lumenwick/driver/setup.h"
#include "lumenwick/platform/activity_monitor.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/util/file.h"
#include "lumenwick/util/utf8.h"

namespace lumenwick::driver {

namespace {

bool is_text(const std::filesystem::path& path) { return util::is_valid_utf8(path.native()); }

std::expected<event_log::EventLog, std::string> open_event_log(
    const std::filesystem::path& data_dir) {
  const auto path = data_dir / kEventsDbFile;
  if (!is_text(path)) return std::unexpected(std::string("Invalid path to event log"));
  auto log = event_log::EventLog::open(path);
  if (!log) return std::unexpected(log.error().to_string());
  return std::move(*log);
}

void run_on_ready(OnReady& on_ready) {
  if (!on_ready) return;
  auto f = std::move(on_ready);
  on_ready = nullptr;
  try {
    f();
  } catch (...) {
    // The callback's own failure is not the start's business.
  }
}

}  // namespace

nlohmann::ordered_json PauseResult::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["applied"] = applied;
  j["pauses_remaining"] = pauses_remaining;
  return j;
}

// ---- the handle -------------------------------------------------------------------------------

Driver::Driver(CommandSender commands, SharedHandle shared, std::filesystem::path data_dir,
               app::DriverTimings timings)
    : commands_(std::move(commands)),
      shared_(std::move(shared)),
      data_dir_(std::move(data_dir)),
      usage_reader_(std::make_unique<UsageReader>()),
      timings_(timings) {}

std::expected<Driver, std::string> Driver::start(LoopInputs inputs,
                                                 std::optional<LoopInputs>* returned) {
  auto [sender, receiver] = util::channel<DriverCommand>();
  inputs.commands = std::move(receiver);
  SharedHandle shared = inputs.shared;
  std::filesystem::path data_dir = inputs.data_dir;
  const app::DriverTimings timings = inputs.app.timings;
  auto holder = std::make_shared<LoopInputs>(std::move(inputs));
  try {
    std::thread([holder] {
      try {
        DriverLoop loop(std::move(*holder));
        loop.run();
      } catch (...) {
        // The loop catches its own failures; nothing may leave a detached thread.
      }
    }).detach();
  } catch (const std::exception& e) {
    if (returned) returned->emplace(std::move(*holder));
    return std::unexpected(std::string(e.what()));
  }
  return Driver(std::move(sender), std::move(shared), std::move(data_dir), timings);
}

std::expected<void, std::string> Driver::send(DriverCommand command) const {
  if (!commands_.send(std::move(command))) return std::unexpected(std::string(kLoopNotRunning));
  return {};
}

std::expected<void, std::string> Driver::request_override() const {
  return send(DriverCommand::RequestOverride{});
}

std::expected<PauseResult, std::string> Driver::request_pause_today() const {
  return round_trip<PauseResult>(
      [](ReplySender<PauseResult> tx) { return DriverCommand::RequestPauseToday{std::move(tx)}; });
}

namespace {
// A text reply that failed and a round trip that failed read alike to the caller.
std::expected<void, std::string> flatten(std::expected<TextReply, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}
}  // namespace

std::expected<void, std::string> Driver::set_config(ConfigChange change) const {
  return flatten(round_trip<TextReply>([&](ReplySender<TextReply> tx) {
    return DriverCommand::SetConfig{std::move(change), std::move(tx)};
  }));
}

std::expected<std::uint32_t, std::string> Driver::sync_catalog_now(
    watched_apps::Catalog catalog) const {
  return round_trip<std::uint32_t>([&](ReplySender<std::uint32_t> tx) {
    return DriverCommand::ApplyCatalog{std::move(catalog), std::move(tx)};
  });
}

std::expected<void, std::string> Driver::set_usage_tracking(UsageTrackingChange change) const {
  return flatten(round_trip<TextReply>([&](ReplySender<TextReply> tx) {
    return DriverCommand::SetUsageTracking{change, std::move(tx)};
  }));
}

std::expected<void, std::string> Driver::set_idle_threshold(IdleThresholdChange change) const {
  return flatten(round_trip<TextReply>([&](ReplySender<TextReply> tx) {
    return DriverCommand::SetIdleThreshold{change, std::move(tx)};
  }));
}

std::expected<platform::SystemEventReceiver, std::string> Driver::stop() const {
  return round_trip<platform::SystemEventReceiver>(
      [](ReplySender<platform::SystemEventReceiver> tx) {
        return DriverCommand::Stop{std::move(tx)};
      });
}

StatusPayload Driver::get_status() const {
  if (!shared_) return StatusPayload::default_status();
  auto s = shared_->with([](const SharedState& st) { return st.status; });
  return s ? std::move(*s) : StatusPayload::default_status();
}

ConfigPayload Driver::get_config() const {
  if (!shared_) return ConfigPayload::default_view();
  auto c = shared_->with([](const SharedState& st) { return st.config; });
  return c ? std::move(*c) : ConfigPayload::default_view();
}

settings_sync::SettingsSyncPayload Driver::get_settings_sync_status() const {
  if (!shared_) return {};
  auto s = shared_->with([](const SharedState& st) { return st.settings_sync; });
  return s ? std::move(*s) : settings_sync::SettingsSyncPayload{};
}

std::expected<event_log::EventLog, std::string> Driver::open_usage_reader(
    const std::filesystem::path& data_dir) {
  return open_event_log(data_dir);
}

std::string Driver::resolve_server_url(const std::filesystem::path& data_dir) {
  const credentials::CredentialsStore store(nullptr);
  if (auto creds = store.load_without_tokens(credentials::credentials_path(data_dir))) {
    if (creds->device) return creds->device->base_url;
    if (creds->session) return creds->session->base_url;
  }
  if (auto text = util::read_file(data_dir / kConfigFile)) {
    if (auto cfg = config::Config::from_json_string(*text)) return cfg->server_url;
  }
  return config::Config::defaults().server_url;
}

// ---- the set-up -------------------------------------------------------------------------------

std::expected<PreparedDriver, std::string> prepare_driver(const app::AppHandle& app) {
  // The loop dereferences these services on every pass: a handle without them is refused here
  // rather than crashing the driver thread later.
  if (!app.shell || !app.frontmost || !app.clock || !app.zones || !app.system_clock) {
    return std::unexpected(std::string("the application handle lacks a required service"));
  }
  // 1.-2. The data directory, private to the user and created when missing (a failure shows up
  // in the later steps).
  auto dir = paths::resolve_data_dir(app);
  if (!dir) return std::unexpected(dir.error());
  const std::filesystem::path data_dir = *dir;
  (void)util::create_private_dir(data_dir);
  // Each crash in the middle of a file's write leaves its temporary file behind; without this
  // they would pile up in the directory for good. One older than a minute is no write's at work.
  (void)util::remove_stale_temporaries(data_dir, app.clock->now_utc() - std::chrono::minutes(1));

  // 3. The configuration.
  config::Config config = config::Config::defaults();
  const auto config_path = data_dir / kConfigFile;
  std::error_code ec;
  const bool exists = std::filesystem::exists(config_path, ec);
  if (exists || ec) {
    auto text = util::read_file(config_path);
    if (!text) return std::unexpected(text.error());
    // The file is read as text: bytes that are not UTF-8 fail the read itself.
    if (!util::is_valid_utf8(*text)) return std::unexpected(std::string(kConfigNotText));
    auto parsed = config::Config::from_json_string(*text);
    if (!parsed) return std::unexpected(parsed.error().to_string());
    config = std::move(*parsed);
  }

  // 4. The built-in catalog decides the watched applications.
  (void)apply_catalog(config, watched_apps::bundled_catalog().apps, data_dir);

  // 5. A loopback service address gives way to the default one.
  if (config::is_loopback_url(config.server_url)) {
    config.server_url = config::Config::defaults().server_url;
    (void)save_config_to_disk(config, data_dir);
  }

  // 6. Credentials that point at a loopback address are removed.
  {
    const credentials::CredentialsStore store(app.secrets);
    const auto path = credentials::credentials_path(data_dir);
    const auto first = store.load_without_tokens(path);
    const bool device_loopback =
        first && first->device && config::is_loopback_url(first->device->base_url);
    const auto second = store.load_without_tokens(path);
    const bool session_loopback =
        second && second->session && config::is_loopback_url(second->session->base_url);
    if (device_loopback || session_loopback) {
      app.diagnostic(kDevCredentialsLine);
      (void)store.delete_all(path);
    }
  }

  // 7. The event log: created with its tables, then closed again.
  {
    auto log = open_event_log(data_dir);
    if (!log) return std::unexpected(log.error());
  }

  // 8. The shared state.
  auto shared = std::make_shared<util::Guarded<SharedState>>(initial_shared_state(config));
  return PreparedDriver{std::move(config), data_dir, std::move(shared)};
}

void run_setup(app::AppHandle app, DriverSlot driver_slot, ReceiverSlot receiver_slot,
               platform::SystemEventReceiver system_events, std::optional<std::string> frontmost,
               platform::IdleProbe idle_probe, OnReady on_ready) {
  auto fail = [&](const std::string& text, platform::SystemEventReceiver receiver) {
    app.diagnostic(fmt::format("Failed to initialize driver: {}", text));
    (void)fill_slot(receiver_slot, std::move(receiver));
    run_on_ready(on_ready);
  };
  try {
    auto prepared = prepare_driver(app);
    if (!prepared) {
      fail(prepared.error(), std::move(system_events));
      return;
    }
    LoopInputs inputs{std::move(system_events),
                      {},
                      app,
                      std::move(prepared->config),
                      prepared->data_dir,
                      std::move(frontmost),
                      prepared->shared,
                      driver_slot,
                      receiver_slot,
                      idle_probe};
    std::optional<LoopInputs> returned;
    auto driver = Driver::start(std::move(inputs), &returned);
    if (!driver) {
      fail(driver.error(),
           returned ? std::move(returned->system_events) : platform::SystemEventReceiver{});
      return;
    }
    bool stored = false;
    if (driver_slot) {
      stored = driver_slot->with([&](std::optional<Driver>& d) { d.emplace(std::move(*driver)); })
                   .has_value();
    }
    if (!stored) {
      // The slot cannot take the handle (its lock is poisoned): stop the new driver at once and
      // park its receiver again before telling anyone the start is over, so that a later start
      // gets events. A driver that does not answer in time parks the receiver itself.
      if (auto back = driver->stop()) (void)fill_slot(receiver_slot, std::move(*back));
    }
    run_on_ready(on_ready);
  } catch (const std::exception& e) {
    app.diagnostic(fmt::format("Failed to initialize driver: {}", e.what()));
    run_on_ready(on_ready);
  } catch (...) {
    run_on_ready(on_ready);
  }
}

void start_driver_if_linked(const app::AppHandle& app, DriverSlot driver_slot,
                            ReceiverSlot receiver_slot, platform::IdleProbe idle_probe,
                            OnReady on_ready) {
  auto dir = paths::resolve_data_dir(app);
  if (!dir) {
    app.diagnostic(
        fmt::format("start_driver_if_linked: failed to get app data dir: {}", dir.error()));
    return;  // on_ready is dropped unrun
  }
  const credentials::CredentialsStore store(app.secrets);
  if (!store.is_linked(credentials::credentials_path(*dir))) {
    run_on_ready(on_ready);
    return;
  }
  auto receiver = take_slot(receiver_slot);
  if (!receiver) {
    run_on_ready(on_ready);
    return;
  }
  std::optional<std::string> frontmost;
  if (app.frontmost) {
    if (auto front = app.frontmost->frontmost_app()) frontmost = front->bundle_id;
  }
  auto body = std::make_shared<std::optional<platform::SystemEventReceiver>>(std::move(*receiver));
  try {
    std::thread([app, driver_slot, receiver_slot, body, frontmost, idle_probe, on_ready]() mutable {
      // Named so that the system's tools (top -H, /proc/<pid>/task) tell it from the main thread.
      (void)pthread_setname_np(pthread_self(), "lw-driver");
      run_setup(std::move(app), std::move(driver_slot), std::move(receiver_slot), std::move(**body),
                std::move(frontmost), std::move(idle_probe), std::move(on_ready));
    }).detach();
  } catch (const std::exception& e) {
    app.diagnostic(fmt::format("Failed to initialize driver: {}", e.what()));
    if (*body) (void)fill_slot(receiver_slot, std::move(**body));
    run_on_ready(on_ready);
  }
}

}  // namespace lumenwick::driver
