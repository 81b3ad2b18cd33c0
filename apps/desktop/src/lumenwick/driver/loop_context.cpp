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
  auto creds = credentials_file ? credentials_file->load_without_tokens()
                                : credentials::CredentialsStore(app.secrets)
                                      .load_without_tokens(credentials::credentials_path(data_dir));
  // The profile facts the steps show come from a session record not written yet meanwhile.
  if (credentials) credentials::put_unsaved_session(creds, credentials->unsaved_session());
  return creds;
}

std::optional<credentials::StoredAllCreds> LoopContext::load_credentials() const {
  if (credentials) return credentials->load_all();
  return credentials::CredentialsStore(app.secrets)
      .load_all(credentials::credentials_path(data_dir));
}

void LoopContext::save_session(const credentials::SessionCreds& session) const {
  if (credentials) {
    credentials->save_session(session);
    return;
  }
  (void)credentials::CredentialsStore(app.secrets)
      .save_session(credentials::credentials_path(data_dir), session);
}

void LoopContext::delete_credentials() const {
  if (credentials) {
    (void)credentials->delete_all();
    return;
  }
  (void)credentials::CredentialsStore(app.secrets)
      .delete_all(credentials::credentials_path(data_dir));
}

}  // namespace lumenwick::driver
