#pragma once
// What the steps of a driver pass share. The driver thread owns these pieces for its whole run;
// the loop lends them to each step by reference, so every step sees the others' changes at once
// and none of them keeps a second copy. Driver thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <date/date.h>

#include "lumenwick/account/credentials.h"
#include "lumenwick/account/credentials_worker.h"
#include "lumenwick/account/settings_sync.h"
#include "lumenwick/app/app_handle.h"
#include "lumenwick/config/config.h"
#include "lumenwick/driver/heartbeat.h"
#include "lumenwick/driver/night.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/state_machine/state_machine.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"

namespace lumenwick::driver {

// What the system-event intake keeps up to date for the other steps.
struct IntakeState {
  // The application in front: the one at start, then every activation (never cleared).
  std::optional<std::string> foreground_app;
  bool asleep = false;
  bool screen_locked = false;
};

// The downtime window in progress and its unverified mark (set by a long unexplained gap inside
// it, cleared whenever a window opens or closes).
struct WindowBook {
  std::optional<night::OpenWindow> open;
  bool unverified = false;

  // The night of the open window; none outside a window.
  std::optional<date::year_month_day> night() const {
    return open ? std::optional<date::year_month_day>(open->night) : std::nullopt;
  }
};

// Both monotonic clocks at one moment, in nanoseconds.
struct MonotonicMark {
  std::uint64_t awake = 0;
  std::uint64_t total = 0;
};

// What the gap steps and restart recovery share.
struct GapBook {
  // The heartbeat record: as restart recovery read it, later the one written last.
  std::optional<AliveState> heartbeat;
  // Restart recovery judged the time since the previous run up to this instant, whose clocks
  // are kept with it; a later gap that would start before it starts there instead and is judged
  // from these clocks, so that one span (and the sleep in it) is judged once.
  std::optional<AliveState> judged_through;
  // The clocks when the gap test of the timed work last judged a span. A process thawed from a
  // sleep runs its timed work before the system's wake notice arrives, so that gap test judges
  // the sleep; the wake then finds no sleep on the clocks since this record and judges nothing.
  std::optional<MonotonicMark> gap_test_judged;
};

// The schedule of the timed work.
struct TimedRun {
  // The last timed work (first set when the work before the first pass ends; a wake sets it too).
  std::optional<time::Instant> last;
  // During the timed work: the time of the timed work before it.
  time::Instant previous{};
};

// The account-settings sync the driver keeps: read from disk before restart recovery (which may
// close a window and apply held settings), then kept by the service round and the window close.
struct SettingsSyncBook {
  settings_sync::SyncState sync_state;
  // Settings that arrived from the service during a window and wait for its end.
  std::optional<settings_sync::PendingSettings> pending;
  // When a shown "updated_elsewhere" or "locked" gives way to the standing status.
  std::optional<time::Instant> settings_status_reset_at;
};

struct LoopContext {
  const app::AppHandle& app;
  const std::filesystem::path& data_dir;
  config::Config& config;
  state_machine::StateMachine& machine;
  event_log::EventLog& log;
  // The current zone: resolved at start, changed by the zone re-check and at wake.
  time::Zone& zone;
  WindowBook& window;
  IntakeState& intake;
  TimedRun& timed;
  GapBook& gaps;
  SettingsSyncBook& settings;
  // Where the published status, configuration view and settings-sync status live.
  const SharedHandle& shared;
  // The driver's copy of "credentials.json" (none: the file is read at every call).
  credentials::CredentialsFileCache* credentials_file = nullptr;
  // The driver's way to the credentials store, which never waits on a person (none: the store
  // is called directly and may block).
  credentials::CredentialsWorker* credentials = nullptr;

  time::Instant now() const;

  // Feeds one observation to the state machine and appends a row per domain event, with the
  // open window's night and the system's zone as the rows' zone. Answers the events.
  std::vector<state_machine::DomainEvent> feed(const state_machine::Observation& observation);

  // The records of "credentials.json" without their tokens (a session record still waiting for
  // the keyring in place of the file's one); none when there are none.
  std::optional<credentials::StoredAllCreds> stored_credentials() const;

  // The records with their tokens (CredentialsWorker::load_all); none when there are none.
  std::optional<credentials::StoredAllCreds> load_credentials() const;
  // Saves the session record (CredentialsWorker::save_session); a failure is dropped.
  void save_session(const credentials::SessionCreds& session) const;
  // Removes every stored record (CredentialsWorker::delete_all); a failure is dropped.
  void delete_credentials() const;
};

}  // namespace lumenwick::driver
