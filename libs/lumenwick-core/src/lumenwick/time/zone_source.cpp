#include "lumenwick/time/zone_source.h"

#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "lumenwick/time/local.h"
#include "lumenwick/util/file_watch.h"

namespace lumenwick::time {

struct SystemTimeZoneSource::Kept {
  explicit Kept(const std::filesystem::path& localtime)
      : watch(localtime.parent_path(), {localtime.filename().string()}) {}
  std::mutex lock;
  util::DirectoryWatch watch;
  std::optional<std::string> name;
  std::uint64_t reads = 0;
};

SystemTimeZoneSource::SystemTimeZoneSource(std::filesystem::path localtime)
    : localtime_(std::move(localtime)), kept_(std::make_unique<Kept>(localtime_)) {}

SystemTimeZoneSource::~SystemTimeZoneSource() = default;

std::string SystemTimeZoneSource::current_zone_name() const {
  std::lock_guard guard(kept_->lock);
  // The notices are taken before the read: a change after this look is noticed by the next.
  if (!kept_->watch.take(0) && kept_->name) return *kept_->name;
  ++kept_->reads;
  kept_->name = read_zone_name();
  return *kept_->name;
}

std::optional<int> SystemTimeZoneSource::change_notices() const {
  std::lock_guard guard(kept_->lock);
  if (!kept_->watch.in_place()) return std::nullopt;
  return kept_->watch.notice_fd();
}

std::uint64_t SystemTimeZoneSource::link_reads() const {
  std::lock_guard guard(kept_->lock);
  return kept_->reads;
}

std::string SystemTimeZoneSource::read_zone_name() const {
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
