#pragma once
// Night helpers: whether a local time lies inside the downtime window, and the local zone.

#include <string>

#include <date/date.h>

#include "lumenwick/config/config.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/time/zone_source.h"

namespace lumenwick::driver::night {

// The downtime window in progress, as "open_window.json" holds it.
struct OpenWindow {
  date::year_month_day night;  // the local date on which the window started
  time::Instant started_at;
  time::Instant planned_end;
  std::string tz;  // the IANA name of the zone the window was opened in
  friend bool operator==(const OpenWindow&, const OpenWindow&) = default;
};

// Whether the local time of day (whole seconds) lies inside the window: start <= t < end for a
// window within one day, t >= start or t < end for one across midnight (start == end: always).
bool is_in_window(const time::LocalDateTime& local, const config::DailyWindow& window);
bool is_in_window(time::Instant now, const time::Zone& zone, const config::DailyWindow& window);

// The system's zone: its name from the source, looked up in the time-zone database; UTC when the
// name is not there.
time::Zone resolve_local_tz(const time::TimeZoneSource& zones);

}  // namespace lumenwick::driver::night
