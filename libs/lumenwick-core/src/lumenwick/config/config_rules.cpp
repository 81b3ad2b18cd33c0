#include "lumenwick/config/config_rules.h"

#include <fmt/format.h>

#include "lumenwick/config/config.h"

namespace lumenwick::config {

std::string ConfigError::to_string() const {
  switch (kind) {
    case Kind::InvalidTime: return "Invalid time";
    case Kind::GraceOutOfRange: return "Grace seconds must be between 60 and 300";
    case Kind::IdleThresholdOutOfRange: return "idle_threshold_secs must be between 60 and 600";
    case Kind::PausesExceedCap: return "Pauses used exceeds cap";
    case Kind::OverridesExceedCap: return "Overrides used exceeds cap";
    case Kind::InvalidMonthKey: return "Invalid month key";
    case Kind::Io: return fmt::format("IO error: {}", text);
    case Kind::Message: return text;
    case Kind::InvalidWeekdayKey:
      return fmt::format("windows_by_weekday key {} is invalid (must be 0-6, Monday-Sunday)",
                         weekday);
  }
  return text;
}

std::expected<void, ConfigError> Config::validate_downtime_window() const {
  const std::uint32_t s0 = default_window.start.seconds_after_midnight();
  const std::uint32_t s1 = default_window.end.seconds_after_midnight();
  if (s0 < 72000 || s0 > 79200) {
    return std::unexpected(ConfigError::message("Downtime must start between 20:00 and 22:00"));
  }
  if (s1 > 21600) {
    return std::unexpected(ConfigError::message("Downtime must end at 06:00 or earlier"));
  }
  if (s1 + 86400 - s0 < 25200) {
    return std::unexpected(ConfigError::message("Downtime must be at least 7 hours"));
  }
  return {};
}

std::string_view host_of_url(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest = rest.substr(scheme + 3);
    if (auto second = rest.find("://"); second != std::string_view::npos)
      rest = rest.substr(0, second);
  }
  if (auto cut = rest.find_first_of("/?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    rest.remove_prefix(1);
    if (auto close = rest.find(']'); close != std::string_view::npos) rest = rest.substr(0, close);
    return rest;
  }
  if (auto colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(0, colon);
  return rest;
}

namespace {

// Exactly four decimal numbers 0-255 of one to three digits, no leading zeros, single dots.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t i = 0;
  int first = -1;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < host.size() && host[i] >= '0' && host[i] <= '9' && i - start < 4) {
      value = value * 10 + (host[i] - '0');
      ++i;
    }
    std::size_t len = i - start;
    if (len == 0 || len > 3 || value > 255 || (len > 1 && host[start] == '0')) return false;
    if (parts == 0) first = value;
    ++parts;
    if (parts == 4) return i == host.size() && first == 127;
    if (i >= host.size() || host[i] != '.') return false;
    ++i;
  }
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  std::string host(host_of_url(url));
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::string_view suffix = ".localhost";
  if (host == "localhost" || host == "0.0.0.0" || host == "::1") return true;
  if (host.size() >= suffix.size() &&
      host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return true;
  }
  return is_loopback_ipv4(host);
}

}  // namespace lumenwick::config
