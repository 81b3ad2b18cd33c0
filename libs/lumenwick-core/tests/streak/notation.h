#pragma once

// A compact notation for event rows and for the pipeline's results, so that a test case reads as
// a few lines.
//
// Rows, one per line (or separated by '|'):
//
//   <type> <instant> <zone> [#label] [@device] [payload]
//
//   window_started 2025-03-01T21:00:00Z Europe/Berlin {"night":"2025-03-01"}
//   violation 2025-03-01T23:00:00Z UTC #v1 {"app_id":"com.apple.Terminal"}
//
// The payload is the rest of the line; it defaults to {} and text that is not JSON becomes null,
// as the event log reads an unreadable payload. `#label` names the row's event identifier (a UUID
// ending in the label), `@device` its device key (default: the nil UUID). Rows get seq 1, 2, ...
//
// Whole nights in UTC, 21:00 to 06:00 (the window_started payload carries night and planned_end):
//
//   clean 2025-03-01          started, completed clean and verified
//   fall 2025-03-01 [#label]  started, a violation row (labelled), completed with clean false
//   unverified 2025-03-01     started, completed clean but unverified
//   open 2025-03-01           started only

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/util/uuid.h"
#include "lumenwick/vevevovi/streak.h"
#include "lumenwick/vevevovi/timeline.h"

namespace lumenwick::vevevovi::notation {

inline std::string label_id(std::string_view label) {
  return fmt::format("00000000-0000-4000-8000-{:0>12}", label);
}

inline std::string device_id(std::string_view label) {
  return fmt::format("{:0>8}-0000-4000-8000-000000000000", label);
}

inline time::Instant at(std::string_view text) {
  const auto t = time::parse_rfc3339(text);
  if (!t) ADD_FAILURE() << "bad instant in test: " << text;
  return t.value_or(time::Instant{});
}

inline LocalDate day(std::string_view text) {
  const auto d = time::parse_date(text);
  if (!d) ADD_FAILURE() << "bad date in test: " << text;
  return d.value_or(LocalDate{});
}

struct Rows {
  std::vector<EventRow> rows;
  std::map<std::string, std::string> labels;  // event id -> label

  // A row's label, else its type.
  std::string name_of(const EventRow& row) const {
    const auto it = labels.find(row.event_id);
    return it != labels.end() ? "#" + it->second : row.type;
  }
};

namespace detail {

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

inline std::string_view next_token(std::string_view& s) {
  s = trim(s);
  const auto end = s.find_first_of(" \t");
  const auto token = s.substr(0, end);
  s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
  return token;
}

class Parser {
 public:
  Rows parse(std::string_view text) {
    while (!text.empty()) {
      const auto end = text.find_first_of("\n|");
      parse_line(trim(text.substr(0, end)));
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return std::move(out_);
  }

 private:
  void add(std::string type, std::string_view instant, std::string zone, std::string_view label,
           std::string_view device, std::string_view payload) {
    EventRow row;
    row.type = std::move(type);
    row.occurred_at = at(instant);
    row.local_tz = std::move(zone);
    row.seq = static_cast<std::int64_t>(out_.rows.size()) + 1;
    row.event_id =
        label.empty() ? fmt::format("00000000-0000-4000-9000-{:012}", row.seq) : label_id(label);
    if (!label.empty()) out_.labels[row.event_id] = std::string(label);
    row.device_key = device.empty() ? std::string(util::kNilUuid) : device_id(device);
    payload = trim(payload);
    if (payload.empty()) payload = "{}";
    row.payload = nlohmann::json::parse(payload, nullptr, false);
    if (row.payload.is_discarded()) row.payload = nullptr;
    out_.rows.push_back(std::move(row));
  }

  void add_night(std::string_view kind, std::string_view date, std::string_view label) {
    const std::string d(date);
    const std::string next =
        time::format_date(LocalDate{date::sys_days{day(date)} + date::days{1}});
    add("window_started", d + "T21:00:00Z", "UTC", {}, {},
        fmt::format(R"({{"night":"{}","planned_end":"{}T06:00:00Z","window":"21:00-06:00"}})", d,
                    next));
    if (kind == "open") return;
    if (kind == "fall") {
      add("violation", d + "T23:00:00Z", "UTC", label, {},
          R"({"app_id":"com.microsoft.VSCode","foreground_seconds":301,"grace_seconds_given":300,"window_start_local":"21:00"})");
    }
    const bool clean = kind != "fall";
    const bool unverified = kind == "unverified";
    add("window_completed", next + "T06:00:00Z", "UTC", {}, {},
        fmt::format(R"({{"clean":{},"ended":"normal","locked_seconds":0,"unverified":{}}})", clean,
                    unverified));
  }

  void parse_line(std::string_view line) {
    if (line.empty()) return;
    const std::string type(next_token(line));
    if (type == "clean" || type == "fall" || type == "unverified" || type == "open") {
      const auto date = next_token(line);
      auto label = next_token(line);
      if (!label.empty() && label.front() == '#') label.remove_prefix(1);
      add_night(type, date, label);
      return;
    }
    const auto instant = next_token(line);
    const std::string zone(next_token(line));
    std::string_view label, device;
    while (true) {
      auto rest = trim(line);
      if (!rest.empty() && (rest.front() == '#' || rest.front() == '@')) {
        const auto token = next_token(line);
        (token.front() == '#' ? label : device) = token.substr(1);
        continue;
      }
      break;
    }
    add(type, instant, zone, label, device, line);
  }

  Rows out_;
};

}  // namespace detail

inline Rows rows(std::string_view text) { return detail::Parser{}.parse(text); }

inline timeline::PardonSet pardons(std::string_view labels) {
  timeline::PardonSet out;
  while (true) {
    const auto token = detail::next_token(labels);
    if (token.empty()) break;
    // A full identifier is taken as it stands, anything else as a label.
    out.insert(token.find('-') != std::string_view::npos ? std::string(token) : label_id(token));
  }
  return out;
}

inline char letter(DayVerdict v) {
  switch (v) {
    case DayVerdict::Clean: return 'C';
    case DayVerdict::Unverified: return 'U';
    case DayVerdict::Fall: return 'F';
  }
  return '?';
}

// "2025-03-01:C 2025-03-05:F"
inline std::string render(const std::vector<NightVerdict>& list) {
  std::string out;
  for (const auto& [d, v] : list) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}:{}", time::format_date(d), letter(v));
  }
  return out;
}

inline std::string render(const std::set<LocalDate>& dates) {
  std::string out;
  for (const auto& d : dates) {
    if (!out.empty()) out += ' ';
    out += time::format_date(d);
  }
  return out;
}

inline std::string render(const std::optional<LocalDate>& d) {
  return d ? time::format_date(*d) : "none";
}

// "2025-03-01 clean 1 m; 2025-03-05 unverified 0 dark; 2025-03-04 fall 0 m [#v4]"
inline std::string render_nights(const Rows& rows,
                                 const std::vector<timeline::NightSeriesEntry>& nights) {
  std::string out;
  for (const auto& n : nights) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{} {} {}", time::format_date(n.date), timeline::to_string(n.status),
                       n.streak_at_night);
    if (n.monitored) out += " m";
    if (n.dark_break) out += " dark";
    if (!n.fall_event_ids.empty()) {
      out += " [";
      for (std::size_t i = 0; i < n.fall_event_ids.size(); ++i) {
        if (i > 0) out += ' ';
        const auto it = rows.labels.find(n.fall_event_ids[i]);
        out += it != rows.labels.end() ? "#" + it->second : n.fall_event_ids[i];
      }
      out += ']';
    }
  }
  return out;
}

// "current=1 longest=3 last=2025-03-05 recent=0 today=2025-03-06 first=2025-03-01"
inline std::string render_counts(const timeline::StreakTimeline& t) {
  return fmt::format("current={} longest={} last={} recent={} today={} first={}", t.current_days,
                     t.longest_days, render(t.last_counted_night), t.recent_unverified,
                     time::format_date(t.today), render(t.first_night));
}

// "2025-03-01 done [window_started #v1 window_completed]"
inline std::string render_windows(const Rows& rows, const std::vector<streak::Window>& windows) {
  std::string out;
  for (const auto& w : windows) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{} {} [", time::format_date(w.night), w.completed ? "done" : "open");
    for (std::size_t i = 0; i < w.events.size(); ++i) {
      if (i > 0) out += ' ';
      out += rows.name_of(w.events[i]);
    }
    out += ']';
  }
  return out;
}

}  // namespace lumenwick::vevevovi::notation
