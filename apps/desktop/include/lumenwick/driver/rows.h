#pragma once
// The event-log rows of the state machine's domain events.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/state_machine/state_machine.h"
#include "lumenwick/time/clock.h"

namespace lumenwick::driver {

// The row type and the payload (keys in alphabetical order) of one domain event.
struct EventRowFields {
  std::string type;
  nlohmann::json payload;
};

// None for WindowOpened (the window steps write "window_started" themselves). `night` fills the
// "night" of "override_used" and "pause_used" (null when none).
std::optional<EventRowFields> row_for(const state_machine::DomainEvent& event,
                                      const std::optional<date::year_month_day>& night);

// Appends one row per domain event. `local_tz` is written on every row, each row's occurred_at
// is `clock`'s UTC now when it is appended; a failed append is dropped.
void process_events(const std::vector<state_machine::DomainEvent>& events, event_log::EventLog& log,
                    const time::Clock& clock, std::string_view local_tz,
                    const std::optional<date::year_month_day>& night);

}  // namespace lumenwick::driver
