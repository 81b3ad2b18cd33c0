#pragma once
// Night helpers: whether a local time lies inside the downtime window, and the local zone.

#include "lumenwick/config/config.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/time/zone_source.h"

namespace lumenwick::driver::night {

// Whether the local time of day (whole seconds) lies inside the window: start <= t < end for a
// window within one day, t >= start or t < end for one across midnight (start == end: always).
bool is_in_window(const time::LocalDateTime& local, const config::DailyWindow& window);
bool is_in_window(time::Instant now, const time::Zone& zone, const config::DailyWindow& window);

// The system's zone: its name from the source, looked up in the time-zone database; UTC when the
// name is not there.
time::Zone resolve_local_tz(const time::TimeZoneSource& zones);

}  // namespace lumenwick::driver::night
