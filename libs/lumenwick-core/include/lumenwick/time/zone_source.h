#pragma once

// Where the system's IANA time-zone name comes from.

#include <filesystem>
#include <string>

namespace lumenwick::time {

// Threads: any thread. The driver thread asks at every zone re-check; the commands ask from the
// run time's workers. Each call reads the system afresh.
class TimeZoneSource {
 public:
  virtual ~TimeZoneSource() = default;
  // The system's IANA time-zone name, e.g. "Europe/Berlin".
  virtual std::string current_zone_name() const = 0;
};

// Reads the zoneinfo link target of /etc/localtime at every call (the part after "zoneinfo/");
// "UTC" when the link cannot be read, does not point into a zoneinfo directory or names no zone
// of the time-zone database (Zone::find). The process's TZ is not the system's zone: it is never
// read.
class SystemTimeZoneSource final : public TimeZoneSource {
 public:
  explicit SystemTimeZoneSource(std::filesystem::path localtime = "/etc/localtime");
  std::string current_zone_name() const override;

 private:
  std::filesystem::path localtime_;
};

}  // namespace lumenwick::time
