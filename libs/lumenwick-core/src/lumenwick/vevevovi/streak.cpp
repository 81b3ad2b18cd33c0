#include "lumenwick/vevevovi/streak.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "lumenwick/time/local.h"
#include "streak_internal.h"

namespace lumenwick::vevevovi::streak {
namespace detail {
namespace {

using std::chrono::seconds;

// Reads 1 to `max_digits` ASCII digits at text[pos..]; advances pos.
bool read_number(std::string_view text, std::size_t& pos, std::size_t max_digits, int& out) {
  std::size_t digits = 0;
  int value = 0;
  while (pos < text.size() && digits < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  out = value;
  return digits > 0;
}

// Gaps whose overlap with the window reaches this many whole seconds leave it unverified.
constexpr std::uint64_t kMaxGapSeconds = 119;

}  // namespace

LocalDate local_date_in(const time::Zone& zone, time::Instant at) {
  const auto local = std::chrono::floor<seconds>(at) + zone.utc_offset(at);
  return LocalDate{std::chrono::floor<date::days>(local)};
}

LocalDate utc_date(time::Instant at) {
  return LocalDate{std::chrono::floor<date::days>(std::chrono::floor<seconds>(at))};
}

std::optional<LocalDate> ZoneCache::local_date(time::Instant at, const StreakRow& row) {
  auto& slot = zones_[row.zone];
  if (!slot) {
    slot.emplace();
    if (auto found = time::Zone::find(rows_.zone_name(row))) *slot = *found;
  }
  if (!*slot) return std::nullopt;
  return local_date_in(**slot, at);
}

GapKind gap_kind_of(std::string_view kind) {
  if (kind == "slept") return GapKind::Slept;
  if (kind == "powered_off") return GapKind::PoweredOff;
  if (kind == "unexplained") return GapKind::Unexplained;
  return GapKind::OtherText;
}

std::optional<LocalDate> parse_night(std::string_view text) {
  std::size_t pos = 0;
  int y = 0, m = 0, d = 0;
  if (!read_number(text, pos, 4, y)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  if (!read_number(text, pos, 2, m)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  if (!read_number(text, pos, 2, d)) return std::nullopt;
  if (pos != text.size()) return std::nullopt;
  const LocalDate ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                      date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

const nlohmann::json* member(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  if (it == payload.end()) return nullptr;
  return &*it;
}

std::optional<bool> bool_member(const nlohmann::json& payload, const char* key) {
  const auto* m = member(payload, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

std::optional<std::string_view> text_member(const nlohmann::json& payload, const char* key) {
  const auto* m = member(payload, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return std::string_view(m->get_ref<const std::string&>());
}

std::optional<LocalDate> night_member(const nlohmann::json& payload) {
  const auto text = text_member(payload, "night");
  if (!text) return std::nullopt;
  return parse_night(*text);
}

std::optional<time::Instant> parse_time(std::string_view text) {
  if (auto t = time::parse_rfc3339(text)) return t;
  // A well-formed time beyond the instants' range (about 1677 to 2262): the same text with a
  // year of the same leap kind inside the range must read. It is held at the nearer end of the
  // range, which leaves every comparison with a window's bounds as it would be.
  std::size_t pos = 0;
  int year = 0;
  if (text.size() < 4 || !read_number(text, pos, 4, year) || pos != 4) return std::nullopt;
  std::string probe(text);
  probe.replace(0, 4, date::year{year}.is_leap() ? "2000" : "2001");
  if (!time::parse_rfc3339(probe)) return std::nullopt;
  return year < 2000 ? time::Instant::min() : time::Instant::max();
}

std::optional<time::Instant> instant_member(const nlohmann::json& payload, const char* key) {
  const auto text = text_member(payload, key);
  if (!text) return std::nullopt;
  return parse_time(*text);
}

std::string uuid_key(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Segmentation segment(const StreakRows& rows) {
  // Device groups in the order of their first row; the table numbers them so.
  Segmentation seg;
  seg.order.reserve(rows.size());
  std::vector<std::vector<std::uint32_t>> groups;
  if (rows.device_count() > 1) {
    groups.resize(rows.device_count());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      groups[rows[i].device].push_back(static_cast<std::uint32_t>(i));
    }
  }
  const auto earlier = [&rows](std::uint32_t a, std::uint32_t b) {
    return rows[a].occurred_at < rows[b].occurred_at;
  };
  ZoneCache zones(rows);
  for (std::size_t g = 0; g < rows.device_count(); ++g) {
    const std::size_t base = seg.order.size();
    if (groups.empty()) {  // one device: the group is every row, in input order
      for (std::size_t i = 0; i < rows.size(); ++i) {
        seg.order.push_back(static_cast<std::uint32_t>(i));
      }
    } else {
      seg.order.insert(seg.order.end(), groups[g].begin(), groups[g].end());
    }
    const auto first = seg.order.begin() + static_cast<std::ptrdiff_t>(base);
    if (!std::is_sorted(first, seg.order.end(), earlier)) {
      std::stable_sort(first, seg.order.end(), earlier);
    }

    std::optional<WindowSpan> open;
    for (std::size_t pos = base; pos < seg.order.size(); ++pos) {
      const StreakRow& row = rows[seg.order[pos]];
      if (row.kind == RowKind::WindowStarted) {
        if (open) {
          open->end = pos;
          seg.windows.push_back(*open);
          open.reset();
        }
        auto night = rows.facts(row).night;
        if (!night) night = zones.local_date(row.occurred_at, row);
        if (night) open = WindowSpan{pos, pos + 1, *night, false};
      } else if (row.kind == RowKind::WindowCompleted) {
        if (open) {
          open->end = pos + 1;
          open->completed = true;
          seg.windows.push_back(*open);
          open.reset();
        }
      }
    }
    if (open) {
      open->end = seg.order.size();
      seg.windows.push_back(*open);
    }
  }
  return seg;
}

DayVerdict judge_window(const StreakRows& rows, const Segmentation& seg, const WindowSpan& window) {
  if (!window.completed) return DayVerdict::Unverified;
  const auto row_at = [&](std::size_t pos) -> const StreakRow& { return rows[seg.order[pos]]; };

  const StreakRow* completion = nullptr;
  for (std::size_t pos = window.begin; pos < window.end; ++pos) {
    const StreakRow& row = row_at(pos);
    if (row.kind == RowKind::ClockJump) return DayVerdict::Unverified;
    if (completion == nullptr && row.kind == RowKind::WindowCompleted) completion = &row;
  }
  if (completion == nullptr) return DayVerdict::Unverified;

  const PayloadFacts& done = rows.facts(*completion);
  if (!done.has_members) return DayVerdict::Unverified;
  if (done.clean == false) return DayVerdict::Fall;
  if (!done.clean) return DayVerdict::Unverified;
  if (done.unverified != false) return DayVerdict::Unverified;

  // Gap check over [window start, earlier of completion and planned end].
  const StreakRow& started = row_at(window.begin);
  const time::Instant start = started.occurred_at;
  time::Instant end = completion->occurred_at;
  if (const auto planned = rows.facts(started).planned_end; planned && *planned < end) {
    end = *planned;
  }
  for (std::size_t pos = window.begin; pos < window.end; ++pos) {
    const StreakRow& row = row_at(pos);
    if (row.kind != RowKind::MonitoringGap) continue;
    const PayloadFacts& gap = rows.facts(row);
    if (!gap.has_members) return DayVerdict::Unverified;
    switch (gap.gap_kind) {
      case GapKind::Slept: continue;
      case GapKind::PoweredOff:
      case GapKind::Unexplained: break;
      case GapKind::Missing:
      case GapKind::OtherText: return DayVerdict::Unverified;
    }
    if (!gap.from || !gap.to) return DayVerdict::Unverified;
    const time::Instant lo = std::max(*gap.from, start);
    const time::Instant hi = std::min(*gap.to, end);
    if (hi <= lo) continue;
    // hi > lo, so the unsigned difference is exact even across the whole nanosecond range.
    const std::uint64_t nanos = static_cast<std::uint64_t>(hi.time_since_epoch().count()) -
                                static_cast<std::uint64_t>(lo.time_since_epoch().count());
    if (nanos / 1'000'000'000u > kMaxGapSeconds) return DayVerdict::Unverified;
  }
  return DayVerdict::Clean;
}

}  // namespace detail

std::optional<LocalDate> get_local_date(time::Instant at, std::string_view zone) {
  const auto found = time::Zone::find(zone);
  if (!found) return std::nullopt;
  return detail::local_date_in(*found, at);
}

std::vector<Window> segment_events_into_windows(const std::vector<EventRow>& rows) {
  const detail::Segmentation seg = detail::segment(streak_rows_of(rows));
  std::vector<Window> out;
  out.reserve(seg.windows.size());
  for (const auto& span : seg.windows) {
    Window w;
    w.night = span.night;
    w.completed = span.completed;
    w.events.reserve(span.end - span.begin);
    for (std::size_t pos = span.begin; pos < span.end; ++pos)
      w.events.push_back(rows[seg.order[pos]]);
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<NightVerdict> inject_dark_night_breaks(const std::vector<NightVerdict>& nights,
                                                   LocalDate today) {
  constexpr date::days kBreakAfter{4};
  constexpr date::days kBreakDistance{5};
  std::vector<NightVerdict> series;
  if (nights.empty()) return series;
  series.reserve(nights.size() + 8);
  series.push_back(nights.front());
  for (std::size_t i = 1; i < nights.size(); ++i) {
    const date::sys_days before{nights[i - 1].first};
    if (date::sys_days{nights[i].first} - before >= kBreakDistance) {
      series.emplace_back(LocalDate{before + kBreakAfter}, DayVerdict::Fall);
    }
    series.push_back(nights[i]);
  }
  const date::sys_days last{nights.back().first};
  if (date::sys_days{today} - last >= kBreakDistance) {
    series.emplace_back(LocalDate{last + kBreakAfter}, DayVerdict::Fall);
  }
  std::stable_sort(series.begin(), series.end(),
                   [](const NightVerdict& a, const NightVerdict& b) { return a.first < b.first; });
  return series;
}

}  // namespace lumenwick::vevevovi::streak
