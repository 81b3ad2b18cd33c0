#pragma once
// The downtime-window rule, the configuration's error set, and helpers on service addresses.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumenwick::config {

struct ConfigError {
  enum class Kind {
    InvalidTime,
    GraceOutOfRange,
    IdleThresholdOutOfRange,
    PausesExceedCap,
    OverridesExceedCap,
    InvalidMonthKey,
    Io,
    Message,
    InvalidWeekdayKey,
  };
  Kind kind = Kind::Message;
  std::string text;           // Io: the input/output error's text; Message: the message
  std::uint32_t weekday = 0;  // InvalidWeekdayKey

  static ConfigError of(Kind kind) { return {kind, {}, 0}; }
  static ConfigError message(std::string text) { return {Kind::Message, std::move(text), 0}; }
  static ConfigError io(std::string text) { return {Kind::Io, std::move(text), 0}; }
  static ConfigError invalid_weekday_key(std::uint32_t day) {
    return {Kind::InvalidWeekdayKey, {}, day};
  }

  // The display text.
  std::string to_string() const;
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

// The host of an address: a piece of the input, possibly empty; never fails.
std::string_view host_of_url(std::string_view url);

// Whether an address points at this computer (localhost, *.localhost, 0.0.0.0, ::1, 127.x.y.z).
bool is_loopback_url(std::string_view url);

}  // namespace lumenwick::config
