#include "lumenwick/time/instant.h"

#include "digits.h"

#include <date/date.h>
#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace lumenwick::time {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// "YYYY-MM-DDTHH:MM:SS" of the whole second that contains t.
std::string whole_seconds_text(Instant t) {
  const auto secs = std::chrono::floor<seconds>(t);
  const auto day = std::chrono::floor<date::days>(secs);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// ".500", ".000001", ".000000001" or "" for a whole second: 3, 6 or 9 digits, the fewest that
// hold the fraction exactly.
std::string fraction_text(Instant t) {
  const auto frac = (t - std::chrono::floor<seconds>(t)).count();  // 0 <= frac < 1e9
  if (frac == 0) return {};
  if (frac % 1'000'000 == 0) return fmt::format(".{:03}", frac / 1'000'000);
  if (frac % 1'000 == 0) return fmt::format(".{:06}", frac / 1'000);
  return fmt::format(".{:09}", frac);
}

using detail::read_digits;

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string utc_rfc3339_z(Instant t) { return whole_seconds_text(t) + "Z"; }

std::string rfc3339_offset(Instant t) {
  return whole_seconds_text(t) + fraction_text(t) + "+00:00";
}

std::string rfc3339_z_fraction(Instant t) { return whole_seconds_text(t) + fraction_text(t) + "Z"; }

namespace {

// The digit at p, or a value above 9 when it is none.
unsigned digit_at(const char* p) {
  return static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
}

// The two digits at p as a number, or a value above 99 when they are not two digits.
unsigned two_digits_at(const char* p) {
  const unsigned tens = digit_at(p);
  const unsigned ones = digit_at(p + 1);
  return tens > 9 || ones > 9 ? 100 : tens * 10 + ones;
}

// The form the log writes, "2025-03-01T21:00:00+00:00" or with "Z", a fraction or both, for a
// year of 1678 to 2261 (whose instants all fit) and no leap second, read at a few instructions a
// character: a whole log of rows is read through here. None for every other text, valid or not;
// the full reader then decides.
std::optional<Instant> parse_log_form(std::string_view text) {
  if (text.size() < 20) return std::nullopt;
  const char* p = text.data();
  if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':') {
    return std::nullopt;
  }
  const unsigned century = two_digits_at(p);
  const unsigned year_of_century = two_digits_at(p + 2);
  const unsigned month = two_digits_at(p + 5);
  const unsigned day = two_digits_at(p + 8);
  const unsigned hour = two_digits_at(p + 11);
  const unsigned minute = two_digits_at(p + 14);
  const unsigned second = two_digits_at(p + 17);
  const unsigned year = century * 100 + year_of_century;
  if (century > 99 || year_of_century > 99 || year < 1678 || year > 2261 || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }

  std::size_t pos = 19;
  std::int64_t frac_nanos = 0;
  if (p[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && digit_at(p + pos) <= 9) {
      if (digits < 9) frac_nanos = frac_nanos * 10 + digit_at(p + pos);
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 9; ++i) frac_nanos *= 10;
  }
  const std::size_t rest = text.size() - pos;
  const char* zone = p + pos;
  const bool utc = rest == 6 ? zone[0] == '+' && zone[1] == '0' && zone[2] == '0' &&
                                   zone[3] == ':' && zone[4] == '0' && zone[5] == '0'
                             : rest == 1 && zone[0] == 'Z';
  if (!utc) return std::nullopt;

  const date::year_month_day ymd{date::year{static_cast<int>(year)}, date::month{month},
                                 date::day{day}};
  if (!ymd.ok()) return std::nullopt;
  const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
  return Instant{nanoseconds{secs * kNanosPerSecond + frac_nanos}};
}

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
  if (auto t = parse_log_form(text)) return t;
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return std::nullopt;
  }
  ++pos;
  if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  std::int64_t frac_nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 9) frac_nanos = frac_nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 9; ++i) frac_nanos *= 10;
  }
  int offset_seconds = 0;
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int off_h = 0, off_m = 0;
    if (!read_digits(text, pos, 2, off_h) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, off_m)) {
      return std::nullopt;
    }
    if (off_h > 23 || off_m > 59) return std::nullopt;
    offset_seconds = sign * (off_h * 3600 + off_m * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // A leap second (second 60) is taken as the first instant of the next minute: instants carry no
  // leap seconds, and mapping the whole of it there keeps it from sorting after the next second.
  if (second == 60) frac_nanos = 0;

  const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  // The result must fit a signed 64-bit count of nanoseconds (about 1677 to 2262).
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (secs > (kMax - frac_nanos) / kNanosPerSecond || secs < kMin / kNanosPerSecond) {
    return std::nullopt;
  }
  return Instant{nanoseconds{secs * kNanosPerSecond + frac_nanos}};
}

Instant from_unix_seconds(std::int64_t s) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / kNanosPerSecond;
  if (s > kMax) s = kMax;
  if (s < kMin) s = kMin;
  return Instant{nanoseconds{s * kNanosPerSecond}};
}

std::int64_t unix_seconds(Instant t) {
  return std::chrono::floor<seconds>(t).time_since_epoch().count();
}

}  // namespace lumenwick::time
