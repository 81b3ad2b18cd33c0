#include "lumenwick/time/local.h"

#include "digits.h"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>

namespace lumenwick::time {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads `width` digits at a fixed position.
bool read_digits(std::string_view text, std::size_t pos, std::size_t width, int& out) {
  return detail::read_digits(text, pos, width, out);
}

// Seconds since the epoch to an Instant, held inside the representable range.
Instant instant_from_seconds(std::int64_t secs, nanoseconds sub = nanoseconds{0}) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 1'000'000'000 + 1;
  if (secs > kMax) secs = kMax;
  if (secs < kMin) secs = kMin;
  return Instant{nanoseconds{secs * 1'000'000'000} + sub};
}

}  // namespace

std::string format_date(date::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

std::optional<date::year_month_day> parse_date(std::string_view text) {
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !read_digits(text, 0, 4, y) ||
      !read_digits(text, 5, 2, m) || !read_digits(text, 8, 2, d)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string month_key(date::year_month_day d) {
  return fmt::format("{:04}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()));
}

std::optional<date::year_month> parse_month_key(std::string_view text) {
  int y = 0, m = 0;
  if (text.size() != 7 || text[4] != '-' || !read_digits(text, 0, 4, y) ||
      !read_digits(text, 5, 2, m)) {
    return std::nullopt;
  }
  const date::year_month ym{date::year{y}, date::month{static_cast<unsigned>(m)}};
  if (!ym.ok()) return std::nullopt;
  return ym;
}

int weekday_monday0(date::year_month_day d) {
  return static_cast<int>(date::weekday{date::sys_days{d}}.iso_encoding()) - 1;
}

struct Zone::Entry {
  std::string name;
  cctz::time_zone tz;
};

namespace {

// Where the system keeps its zone files; the zone library reads the same directory.
constexpr std::string_view kZoneDir = "/usr/share/zoneinfo/";

// Whether `name` can be a zone name of the database: '/'-separated parts, none empty, none
// hidden or "." or "..", and none of the database's trees and files that are not zones of their
// own ("posix..." copies, "right" leap-second copies, "Factory"). The zone library would also
// open absolute paths, "file:" names and made-up fixed offsets, which are no zone names.
bool is_zone_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  std::size_t begin = 0;
  while (true) {
    const std::size_t slash = name.find('/', begin);
    const std::string_view part = name.substr(
        begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin);
    if (part.empty() || part.front() == '.' || part.starts_with("posix") || part == "right" ||
        part == "Factory") {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    begin = slash + 1;
  }
}

// Loaded zones by name. Entries are never removed, so a Zone may keep a pointer to one.
struct ZoneTable {
  std::mutex mutex;
  std::map<std::string, Zone::Entry, std::less<>> entries;
};

ZoneTable& zone_table() {
  static ZoneTable* const table = new ZoneTable;  // never destroyed: Zones may outlive main
  return *table;
}

// The entry of a database zone, loading it on first use; nullptr when there is no such zone.
const Zone::Entry* load_entry(std::string_view name) {
  ZoneTable& table = zone_table();
  {
    std::lock_guard lock(table.mutex);
    if (const auto it = table.entries.find(name); it != table.entries.end()) return &it->second;
  }
  if (!is_zone_name(name)) return nullptr;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(kZoneDir) / name, ec)) return nullptr;
  cctz::time_zone tz;
  if (!cctz::load_time_zone(std::string(name), &tz)) return nullptr;
  std::lock_guard lock(table.mutex);
  const auto [it, inserted] =
      table.entries.try_emplace(std::string(name), Zone::Entry{std::string(name), tz});
  return &it->second;
}

}  // namespace

std::expected<Zone, std::string> Zone::find(std::string_view iana_name) {
  try {
    if (const Entry* entry = load_entry(iana_name)) return Zone(entry);
  } catch (...) {
  }
  return std::unexpected(fmt::format("Unknown time zone: {}", iana_name));
}

Zone Zone::utc() {
  // The database's UTC when it has one (the zone that find("UTC") gives), else the zone
  // library's own, which needs no zone file.
  static const Entry* const entry = []() -> const Entry* {
    for (const char* name : {"UTC", "Etc/UTC"}) {
      try {
        if (const Entry* found = load_entry(name)) return found;
      } catch (...) {
      }
    }
    static const Entry built_in{"UTC", cctz::utc_time_zone()};
    return &built_in;
  }();
  return Zone(entry);
}

std::string_view Zone::name() const { return entry_->name; }

namespace {

// The span of one offset around an instant read on this thread: its zone, the first second it
// holds and the first second it no longer does. The driver reads the same zone's offset several
// times a second; a reading inside a span kept here is answered without the zone library's
// breakdown of the instant into a civil time. A few zones are kept, the last read first.
struct OffsetSpan {
  const Zone::Entry* entry = nullptr;
  std::int64_t from = 0;
  std::int64_t until = 0;
  int offset = 0;
};

thread_local std::array<OffsetSpan, 4> t_spans;

using SecondsPoint = cctz::time_point<cctz::seconds>;

SecondsPoint seconds_point(std::int64_t s) { return SecondsPoint{cctz::seconds{s}}; }

// The instant of a transition the zone library listed.
std::int64_t transition_instant(const cctz::time_zone& tz,
                                const cctz::time_zone::civil_transition& t) {
  return tz.lookup(t.to).trans.time_since_epoch().count();
}

// The offset at `s`, and the span of seconds around it that has the same offset (only `s`
// itself where the zone library does not bound it: before a zone's first transition, past the
// last one it lists).
OffsetSpan span_at(const Zone::Entry& entry, const cctz::time_zone& tz, std::int64_t s) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  OffsetSpan span{&entry, s, s == kMax ? kMax : s + 1, tz.lookup(seconds_point(s)).offset};
  if (s == kMax) return span;
  cctz::time_zone::civil_transition next{}, prev{};
  if (!tz.next_transition(SecondsPoint::min(), &next)) {
    // No transitions at all: UTC and the fixed offsets.
    span.from = kMin;
    span.until = kMax;
    return span;
  }
  if (!tz.next_transition(seconds_point(s), &next) ||
      !tz.prev_transition(seconds_point(s + 1), &prev)) {
    return span;
  }
  const std::int64_t from = transition_instant(tz, prev);
  const std::int64_t until = transition_instant(tz, next);
  // Only a span known to hold `s` is kept.
  if (from <= s && s < until) {
    span.from = from;
    span.until = until;
  }
  return span;
}

}  // namespace

std::chrono::seconds Zone::utc_offset(Instant t) const {
  const std::int64_t s = std::chrono::floor<seconds>(t).time_since_epoch().count();
  auto& spans = t_spans;
  std::size_t i = 0;
  while (i < spans.size() && spans[i].entry != entry_) ++i;
  if (i == spans.size()) i = spans.size() - 1;  // the zone read longest ago makes room
  if (spans[i].entry != entry_ || s < spans[i].from || s >= spans[i].until) {
    spans[i] = span_at(*entry_, entry_->tz, s);
  }
  std::rotate(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(i),
              spans.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  return seconds{spans.front().offset};
}

Instant Zone::next_offset_change(Instant t) const {
  const std::int64_t s = std::chrono::floor<seconds>(t).time_since_epoch().count();
  if (s == std::numeric_limits<std::int64_t>::max()) return Instant::max();
  // None after `s`: the zone keeps its offset for good (the library extends the zones that keep
  // a daylight-saving rule past the transitions they list).
  cctz::time_zone::civil_transition next{};
  if (!entry_->tz.next_transition(seconds_point(s), &next)) return Instant::max();
  return std::max(instant_from_seconds(transition_instant(entry_->tz, next)), t);
}

Instant next_local_mark(const Zone& zone, Instant t, std::span<const std::uint32_t> marks) {
  constexpr nanoseconds kDay = std::chrono::hours(24);
  // Near the end of the representable range the local time would not fit.
  if (t >= Instant::max() - 2 * kDay) return Instant::max();
  Instant first = zone.next_offset_change(t);
  // Up to the next transition the local time runs on with the instant, from its reading at t.
  const nanoseconds local = t.time_since_epoch() + zone.utc_offset(t);
  nanoseconds of_day = local % kDay;
  if (of_day < nanoseconds::zero()) of_day += kDay;
  for (const std::uint32_t mark : marks) {
    nanoseconds ahead = seconds{mark % 86400} - of_day;
    if (ahead <= nanoseconds::zero()) ahead += kDay;
    first = std::min(first, t + ahead);
  }
  return first;
}

LocalDateTime Zone::to_local(Instant t) const {
  // Within two days of the ends of the representable range the wall time and its midnight would
  // not fit: such an instant reads as the nearest one two days in.
  constexpr auto kMargin = std::chrono::hours(48);
  t = std::clamp(t, Instant::min() + kMargin, Instant::max() - kMargin);
  const auto local = t + utc_offset(t);  // wall time, carried on the system clock's epoch
  const auto day = std::chrono::floor<date::days>(local);
  const auto since_midnight = local - day;
  LocalDateTime out;
  out.date = date::year_month_day{day};
  out.hour = std::chrono::floor<std::chrono::hours>(since_midnight);
  out.minute = std::chrono::floor<std::chrono::minutes>(since_midnight - out.hour);
  out.second = std::chrono::floor<seconds>(since_midnight - out.hour - out.minute);
  out.subsecond = since_midnight - out.hour - out.minute - out.second;
  return out;
}

date::year_month_day Zone::local_date(Instant t) const { return to_local(t).date; }

unsigned Zone::local_hour(Instant t) const {
  return static_cast<unsigned>(to_local(t).hour.count());
}

Instant Zone::from_local(date::year_month_day d, std::chrono::seconds since_midnight) const {
  // In 64 bits: days since 1970 times 86,400 overflows 32 bits from 2038 on (and before 1902).
  const std::int64_t local_secs =
      std::int64_t{date::sys_days{d}.time_since_epoch().count()} * 86400 + since_midnight.count();
  // A wall time whose instant under the offset last read lies two days or more inside that
  // offset's span has that instant and no other: any other offset would put it at most 26 hours
  // away, still inside the span, where the offset is this one.
  constexpr std::int64_t kInside = 2 * 86400;
  for (const OffsetSpan& span : t_spans) {
    if (span.entry != entry_) continue;
    const std::int64_t candidate = local_secs - span.offset;
    if (candidate - kInside >= span.from && candidate + kInside < span.until) {
      return instant_from_seconds(candidate);
    }
    break;
  }
  const cctz::time_zone::civil_lookup found =
      entry_->tz.lookup(cctz::civil_second(1970, 1, 1, 0, 0, 0) + local_secs);
  // `pre` reads the wall time with the offset in force before the transition. Unique: the one
  // instant. Ambiguous (clocks set back): the earlier instant. Skipped (clocks set forward): the
  // wall time lands as far after the gap's start as it is after the gap's local start.
  return instant_from_seconds(found.pre.time_since_epoch().count());
}

}  // namespace lumenwick::time
