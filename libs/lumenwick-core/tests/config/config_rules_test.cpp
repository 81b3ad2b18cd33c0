#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumenwick/config/config.h"
#include "lumenwick/config/config_rules.h"

namespace lumenwick::config {
namespace {

TEST(ConfigRules, DowntimeWindowTable) {
  const std::string start = "Downtime must start between 20:00 and 22:00";
  const std::string end = "Downtime must end at 06:00 or earlier";
  const std::string length = "Downtime must be at least 7 hours";
  struct Case {
    TimeOfDay from, to;
    std::string expected;  // "" passes
  };
  const std::vector<Case> cases{
      {{20, 0}, {3, 0}, ""},      {{20, 0}, {2, 59}, length}, {{22, 0}, {5, 0}, ""},
      {{22, 0}, {4, 59}, length}, {{19, 59}, {5, 0}, start},  {{22, 1}, {6, 0}, start},
      {{23, 0}, {7, 0}, start},   {{21, 0}, {6, 0}, ""},      {{21, 0}, {6, 1}, end},
      {{21, 0}, {4, 0}, ""},      {{21, 0}, {3, 59}, length}, {{20, 0}, {6, 0}, ""},
      {{0, 0}, {6, 0}, start},    {{21, 30}, {23, 0}, end},
  };
  for (const auto& c : cases) {
    Config cfg = Config::defaults();
    cfg.default_window = {c.from, c.to};
    // Only the default window counts.
    cfg.windows_by_weekday[0] = DailyWindow{{3, 0}, {4, 0}};
    auto r = cfg.validate_downtime_window();
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.expected)
        << c.from.to_string() << "-" << c.to.to_string();
  }
}

TEST(ConfigRules, ErrorTexts) {
  using K = ConfigError::Kind;
  EXPECT_EQ(ConfigError::of(K::InvalidTime).to_string(), "Invalid time");
  EXPECT_EQ(ConfigError::of(K::GraceOutOfRange).to_string(),
            "Grace seconds must be between 60 and 300");
  EXPECT_EQ(ConfigError::of(K::IdleThresholdOutOfRange).to_string(),
            "idle_threshold_secs must be between 60 and 600");
  EXPECT_EQ(ConfigError::of(K::PausesExceedCap).to_string(), "Pauses used exceeds cap");
  EXPECT_EQ(ConfigError::of(K::OverridesExceedCap).to_string(), "Overrides used exceeds cap");
  EXPECT_EQ(ConfigError::of(K::InvalidMonthKey).to_string(), "Invalid month key");
  EXPECT_EQ(ConfigError::io("disk full").to_string(), "IO error: disk full");
  EXPECT_EQ(ConfigError::message("anything").to_string(), "anything");
  EXPECT_EQ(ConfigError::invalid_weekday_key(9).to_string(),
            "windows_by_weekday key 9 is invalid (must be 0-6, Monday-Sunday)");
}

TEST(ServiceAddress, HostOfUrl) {
  struct Case {
    std::string url, host;
  };
  const std::vector<Case> cases{
      {"https://user:pw@Api.Example.COM:8443/v1/x?y=1#z", "Api.Example.COM"},
      {"https://a@b@host.test/p", "host.test"},
      {"http://[::1]:8080/x", "::1"},
      {"http://[fe80::1", "fe80::1"},
      {"localhost:3000", "localhost"},
      {"example.test/path", "example.test"},
      {"https://h.test?q", "h.test"},
      {"https://h.test#f", "h.test"},
      {"a://b://c", "b"},
      {"", ""},
      {"https://", ""},
      {"https://:80", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host_of_url(c.url), c.host) << c.url;
}

TEST(ServiceAddress, LoopbackTable) {
  struct Case {
    std::string url;
    bool loopback;
  };
  const std::vector<Case> cases{
      {"http://LOCALHOST:8080", true},
      {"http://localhost", true},
      {"https://api.localhost/v1", true},
      {"https://.localhost", true},
      {"http://127.0.0.1:9999", true},
      {"http://127.255.255.255", true},
      {"http://0.0.0.0", true},
      {"http://[::1]:80", true},
      {"http://user@127.0.0.1", true},
      {"http://128.0.0.1", false},
      {"http://127.1", false},
      {"http://127.000.0.1", false},
      {"http://0177.0.0.1", false},
      {"http://127.0.0.256", false},
      {"http://127.0.0.1.5", false},
      {"http://[0:0:0:0:0:0:0:1]", false},
      {"http://localhost.example.com", false},
      {"https://mylocalhost", false},
      {"", false},
      {"https://api.lumenwick.app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

}  // namespace
}  // namespace lumenwick::config
