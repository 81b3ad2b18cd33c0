#pragma once

// Where the system's IANA time-zone name comes from.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lumenwick::time {

// Threads: any thread. The driver thread asks at every zone re-check; the commands ask from the
// run time's workers. Each call reads the system afresh.
class TimeZoneSource {
 public:
  virtual ~TimeZoneSource() = default;
  // The system's IANA time-zone name, e.g. "Europe/Berlin".
  virtual std::string current_zone_name() const = 0;
  // A descriptor that becomes readable when the answer may have changed (for a
  // util::NoticeSet), while such changes are noticed; none when the answer could change
  // unnoticed, so that a caller must ask at every use.
  virtual std::optional<int> change_notices() const { return std::nullopt; }
};

// The zoneinfo link target of /etc/localtime (the part after "zoneinfo/"); "UTC" when the link
// cannot be read, does not point into a zoneinfo directory or names no zone of the time-zone
// database (Zone::find). The process's TZ is not the system's zone: it is never read.
// The answer is kept and the link read again only when its directory's notices say that the
// entry may have changed (relinked, replaced, removed, created); so a change made by the system
// is seen by the first call after it, and a call that finds nothing changed reads nothing.
class SystemTimeZoneSource final : public TimeZoneSource {
 public:
  explicit SystemTimeZoneSource(std::filesystem::path localtime = "/etc/localtime");
  ~SystemTimeZoneSource() override;
  std::string current_zone_name() const override;
  std::optional<int> change_notices() const override;

  // How many times the link was read so far (read by tests).
  std::uint64_t link_reads() const;

 private:
  std::string read_zone_name() const;

  std::filesystem::path localtime_;
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

}  // namespace lumenwick::time
