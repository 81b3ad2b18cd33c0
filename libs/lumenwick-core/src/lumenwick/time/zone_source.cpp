#include "lumenwick/time/zone_source.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "lumenwick/time/local.h"

namespace lumenwick::time {

SystemTimeZoneSource::SystemTimeZoneSource(std::filesystem::path localtime)
    : localtime_(std::move(localtime)) {}

std::string SystemTimeZoneSource::current_zone_name() const {
  constexpr std::string_view kFallback = "UTC";
  constexpr std::string_view kMarker = "zoneinfo/";
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(localtime_, ec);
  if (ec) return std::string(kFallback);
  const std::string text = target.string();
  const auto at = text.rfind(kMarker);
  if (at == std::string::npos) return std::string(kFallback);
  std::string name = text.substr(at + kMarker.size());
  // Only a zone of the time-zone database names the system's zone.
  if (!Zone::find(name)) return std::string(kFallback);
  return name;
}

}  // namespace lumenwick::time
