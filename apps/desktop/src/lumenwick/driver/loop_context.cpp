#include "lumenwick/driver/loop_context.h"

#include "lumenwick/driver/rows.h"
#include "lumenwick/time/clock.h"

namespace lumenwick::driver {

time::Instant LoopContext::now() const { return app.clock->now_utc(); }

std::vector<state_machine::DomainEvent> LoopContext::feed(
    const state_machine::Observation& observation) {
  auto events = machine.transition(observation, config);
  // The rows of one call carry the system's zone as it is now.
  const auto rows_zone = night::resolve_local_tz(*app.zones);
  process_events(events, log, *app.clock, rows_zone.name(), window.night());
  return events;
}

std::optional<credentials::StoredAllCreds> LoopContext::stored_credentials() const {
  if (credentials_file) return credentials_file->load_without_tokens();
  return credentials::CredentialsStore(app.secrets)
      .load_without_tokens(credentials::credentials_path(data_dir));
}

}  // namespace lumenwick::driver
