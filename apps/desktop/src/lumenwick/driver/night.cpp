#include "lumenwick/driver/night.h"

namespace lumenwick::driver::night {

bool is_in_window(const time::LocalDateTime& local, const config::DailyWindow& window) {
  const auto t = static_cast<std::uint32_t>(local.hour.count() * 3600 + local.minute.count() * 60 +
                                            local.second.count());
  const std::uint32_t s = window.start.seconds_after_midnight();
  const std::uint32_t e = window.end.seconds_after_midnight();
  if (s < e) return s <= t && t < e;
  return t >= s || t < e;
}

bool is_in_window(time::Instant now, const time::Zone& zone, const config::DailyWindow& window) {
  return is_in_window(zone.to_local(now), window);
}

time::Zone resolve_local_tz(const time::TimeZoneSource& zones) {
  auto zone = time::Zone::find(zones.current_zone_name());
  return zone ? *zone : time::Zone::utc();
}

}  // namespace lumenwick::driver::night
