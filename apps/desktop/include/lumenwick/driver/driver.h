#pragma once
// The driver: the thread that owns the running configuration, the downtime state machine and the
// writing connection to "events.db", and the handle that the rest of the application holds of it.
//
// Threads: start_driver_if_linked runs on its caller's thread and starts a detached set-up thread;
// that thread prepares the data directory, "config.json" and the event log, starts the detached
// driver thread and stores the Driver handle in the driver slot. Lock order: the driver slot's
// lock before any lock inside a Driver (shared state, usage reader).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/account/settings_sync.h"
#include "lumenwick/app/app_handle.h"
#include "lumenwick/config/config.h"
#include "lumenwick/driver/config_file.h"
#include "lumenwick/driver/reply.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/platform/idle_probe.h"
#include "lumenwick/platform/system_event.h"
#include "lumenwick/util/channel.h"
#include "lumenwick/util/guarded.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::driver {

class Driver;

// Texts of the command round trip.
inline constexpr std::string_view kLoopNotRunning = "Driver event loop is not running";
inline constexpr std::string_view kNoResponse = "Driver did not respond in time";

// The slots of the shared application state that the driver's start and its unlink path use.
// Copying a slot handle shares the slot.
using DriverSlot = std::shared_ptr<util::Guarded<std::optional<Driver>>>;
using ReceiverSlot = std::shared_ptr<util::Guarded<std::optional<platform::SystemEventReceiver>>>;

using util::fill_slot;
using util::take_slot;

// Run at most once when a start is over (see start_driver_if_linked).
using OnReady = std::function<void()>;

// The answer to a pause request; written {"applied":..,"pauses_remaining":..}.
struct PauseResult {
  bool applied = false;
  std::uint32_t pauses_remaining = 0;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const PauseResult&, const PauseResult&) = default;
};

// Ok, or the error text the driver answered.
using TextReply = std::expected<void, std::string>;

// The values of the configuration commands. Each is read once from the page's arguments into its
// record, which travels whole to the driver thread; only the driver judges the values.
//
// A new downtime window, mode and grace.
struct ConfigChange {
  std::string downtime_start;  // "21:00"
  std::string downtime_end;    // "06:00"
  std::string mode;            // "Hardcore", "Public" or "Honor"
  std::uint32_t grace_seconds = 0;
  friend bool operator==(const ConfigChange&, const ConfigChange&) = default;
};
// Usage tracking on or off.
struct UsageTrackingChange {
  bool enabled = false;
  friend bool operator==(const UsageTrackingChange&, const UsageTrackingChange&) = default;
};
// A new idle threshold.
struct IdleThresholdChange {
  std::uint32_t seconds = 0;
  friend bool operator==(const IdleThresholdChange&, const IdleThresholdChange&) = default;
};

// One message on the driver's command queue. A command with values carries their record whole
// (as its base) and the sending end of its reply.
struct DriverCommand {
  struct RequestOverride {};
  struct RequestPauseToday {
    ReplySender<PauseResult> reply;
  };
  struct SetConfig : ConfigChange {
    ReplySender<TextReply> reply;
  };
  struct ApplyCatalog {
    watched_apps::Catalog catalog;
    ReplySender<std::uint32_t> reply;
  };
  struct SetUsageTracking : UsageTrackingChange {
    ReplySender<TextReply> reply;
  };
  struct SetIdleThreshold : IdleThresholdChange {
    ReplySender<TextReply> reply;
  };
  // Answered with the system-event receiver; the loop then ends.
  struct Stop {
    ReplySender<platform::SystemEventReceiver> reply;
  };

  using Variant = std::variant<RequestOverride, RequestPauseToday, SetConfig, ApplyCatalog,
                               SetUsageTracking, SetIdleThreshold, Stop>;
  Variant value;

  DriverCommand() : value(RequestOverride{}) {}
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, DriverCommand>)DriverCommand(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose
};

using CommandSender = util::Sender<DriverCommand>;
using CommandReceiver = util::Receiver<DriverCommand>;

// What the driver thread is started with.
struct LoopInputs {
  platform::SystemEventReceiver system_events;
  CommandReceiver commands;
  app::AppHandle app;
  config::Config config;
  std::filesystem::path data_dir;
  std::optional<std::string> frontmost_app;  // bundle identifier at start
  SharedHandle shared;
  DriverSlot driver_slot;
  ReceiverSlot receiver_slot;
  platform::IdleProbe idle_probe;
};

// The handle of a running driver. Movable; dropping it closes the command queue's sending end
// (the driver thread treats that as an empty queue) and the reading connection when open.
class Driver {
 public:
  using UsageReader = util::Guarded<std::optional<event_log::EventLog>>;

  // A handle over an existing queue (the driver thread is someone else's business).
  Driver(CommandSender commands, SharedHandle shared, std::filesystem::path data_dir,
         app::DriverTimings timings = {});

  // Creates the command queue, starts the detached driver thread running the loop over `inputs`
  // (its command receiver is replaced by the new queue's) and answers the handle. A thread that
  // cannot be started answers its error text; `inputs` is then handed back through `returned`
  // so that the system-event receiver can be parked again.
  static std::expected<Driver, std::string> start(LoopInputs inputs,
                                                  std::optional<LoopInputs>* returned = nullptr);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const SharedHandle& shared() const { return shared_; }
  const app::DriverTimings& timings() const { return timings_; }

  // Queues a command: "Driver event loop is not running" when the driver thread has ended.
  std::expected<void, std::string> send(DriverCommand command) const;

  // Waits for a reply up to the reply time-out: "Driver did not respond in time" on time-out or
  // when the driver dropped the reply channel.
  template <class T>
  std::expected<T, std::string> await_reply(ReplyReceiver<T>& reply) const {
    auto got = reply.recv_for(timings_.reply_timeout);
    if (!got) return std::unexpected(std::string(kNoResponse));
    return std::move(*got);
  }

  // The command round trips (send, then wait for the reply where there is one).
  std::expected<void, std::string> request_override() const;
  std::expected<PauseResult, std::string> request_pause_today() const;
  std::expected<void, std::string> set_config(ConfigChange change) const;
  std::expected<std::uint32_t, std::string> sync_catalog_now(watched_apps::Catalog catalog) const;
  std::expected<void, std::string> set_usage_tracking(UsageTrackingChange change) const;
  std::expected<void, std::string> set_idle_threshold(IdleThresholdChange change) const;
  // Asks the driver to stop and answers the system-event receiver it hands back. When this
  // wait fails the driver, once it gets to the request, parks the receiver in its receiver slot.
  std::expected<platform::SystemEventReceiver, std::string> stop() const;

  // Copies of what the driver published. A poisoned lock gives the defaults.
  StatusPayload get_status() const;
  ConfigPayload get_config() const;
  settings_sync::SettingsSyncPayload get_settings_sync_status() const;

  // The reading connection's slot (empty until a report or summary opens it).
  UsageReader& usage_reader() const { return *usage_reader_; }

  // A new connection to "events.db" in `data_dir`: "Invalid path to event log" when the path is
  // not text, else the event-log error's text.
  static std::expected<event_log::EventLog, std::string> open_usage_reader(
      const std::filesystem::path& data_dir);

  // The service base address for calls made outside the driver thread; only reads files, never
  // fails: the device record's base_url, else the session record's, else config.json's
  // server_url, else the default address.
  static std::string resolve_server_url(const std::filesystem::path& data_dir);

 private:
  // One command round trip: sends the command that `make` builds around the reply channel's
  // sending end, then waits for the answer as await_reply does.
  template <class T, class Make>
  std::expected<T, std::string> round_trip(Make make) const {
    auto [tx, rx] = reply_channel<T>();
    if (auto sent = send(DriverCommand(make(std::move(tx)))); !sent) {
      return std::unexpected(sent.error());
    }
    return await_reply(rx);
  }

  CommandSender commands_;
  SharedHandle shared_;
  std::filesystem::path data_dir_;
  std::unique_ptr<UsageReader> usage_reader_;
  app::DriverTimings timings_;
};

// Starts a driver when the computer is linked and the system-event receiver is parked in its slot.
// Not linked, or the slot empty: `on_ready` runs at once on this thread. The data directory
// unknown: a diagnostic line and `on_ready` is dropped unrun. Otherwise the set-up runs on a
// detached thread, which runs `on_ready` as its last act, after success and failure alike.
void start_driver_if_linked(const app::AppHandle& app, DriverSlot driver_slot,
                            ReceiverSlot receiver_slot, platform::IdleProbe idle_probe,
                            OnReady on_ready = {});

}  // namespace lumenwick::driver
