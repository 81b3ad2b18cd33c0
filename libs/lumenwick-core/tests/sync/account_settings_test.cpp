#include "lumenwick/sync/account_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumenwick/json/read.h"
#include "lumenwick/time/instant.h"
#include "sync_test_util.h"

namespace lumenwick::sync::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kPayload =
    R"({"schedule":{"default_window":{"start":"22:00","end":"07:00"},"windows_by_weekday":{},)"
    R"("weekends_off":false},"grace_seconds":300,"strict_mode":false,"mode":"Public"})";

AccountSettingsPayload sample_payload() {
  AccountSettingsPayload p;
  p.schedule.default_window = {{22, 0}, {7, 0}};
  p.grace_seconds = 300;
  return p;
}

std::string state_json(const std::string& settings, const std::string& extra = "") {
  return R"({"version":7,"settings":)" + settings +
         R"(,"month_key":"2025-03","overrides_remaining":1,"pauses_remaining":3,)"
         R"("paused_nights":["2025-03-01"])" +
         extra + "}";
}

json::Result<AccountSettingsState> parse_state(std::string_view text) {
  return json::parse_text(text, read_account_settings_state);
}

TEST(AccountSettingsRecords, PayloadWritesExactBytesAndReadsBack) {
  EXPECT_EQ(sample_payload().serialize(), kPayload);
  AccountSettingsPayload p = sample_payload();
  p.schedule.windows_by_weekday[5] = {{23, 30}, {8, 0}};
  p.schedule.weekends_off = true;
  p.strict_mode = true;
  p.mode = config::Mode::Hardcore;
  const std::string text = p.serialize();
  EXPECT_EQ(text,
            R"({"schedule":{"default_window":{"start":"22:00","end":"07:00"},)"
            R"("windows_by_weekday":{"5":{"start":"23:30","end":"08:00"}},"weekends_off":true},)"
            R"("grace_seconds":300,"strict_mode":true,"mode":"Hardcore"})");
  auto back = AccountSettingsPayload::deserialize(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, p);
  auto from_value = AccountSettingsPayload::deserialize_value(nlohmann::json::parse(text));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(*from_value, p);

  auto none = AccountSettingsPayload::deserialize_optional("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto some = AccountSettingsPayload::deserialize_optional_value(nlohmann::json::parse(kPayload));
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(*some, sample_payload());
}

TEST(AccountSettingsRecords, PayloadAndScheduleReadingRules) {
  struct Case {
    std::string text;
    std::optional<AccountSettingsPayload> expected;
    std::string message_part;
  };
  AccountSettingsPayload hardcore = sample_payload();
  hardcore.mode = config::Mode::Hardcore;
  const std::string window = R"({"start":"22:00","end":"07:00"})";
  const std::vector<Case> cases = {
      {R"({"schedule":{"default_window":)" + window +
           R"(},"grace_seconds":300,"strict_mode":false,"mode":"Honor","x":1})",
       sample_payload(), ""},
      {"[[" + window + R"(],300,false,"Hardcore"])", hardcore, ""},
      {"[[" + window + R"(,{}],300,false,"Hardcore"])", hardcore, ""},
      {"[[" + window + R"(,{},false,1],300,false,"Hardcore"])", std::nullopt,
       "trailing characters"},
      {R"({"schedule":{"weekends_off":true},"grace_seconds":300,"strict_mode":false,)"
       R"("mode":"Public"})",
       std::nullopt, "missing field `default_window`"},
      {R"({"schedule":{"default_window":)" + window +
           R"(},"grace_seconds":300,"strict_mode":false,"mode":"public"})",
       std::nullopt, "unknown variant `public`"},
      {R"({"schedule":{"default_window":)" + window +
           R"(},"grace_seconds":300,"strict_mode":false})",
       std::nullopt, "missing field `mode`"},
      {R"({"schedule":{"default_window":)" + window +
           R"(},"grace_seconds":-5,"strict_mode":false,"mode":"Public"})",
       std::nullopt, "expected u32"},
      {R"({"schedule":{"default_window":)" + window +
           R"(},"grace_seconds":300,"strict_mode":"no","mode":"Public"})",
       std::nullopt, "expected a boolean"},
      {"[[" + window + R"(],300,false])", std::nullopt,
       "invalid length 3, expected struct AccountSettingsPayload with 4 elements"},
      {"[[" + window + R"(],300,false,"Public",1])", std::nullopt, "trailing characters"},
      {"[[],300,false,\"Public\"]", std::nullopt,
       "invalid length 0, expected struct AccountSchedule with 3 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = AccountSettingsPayload::deserialize(c.text);
    if (c.expected) {
      ASSERT_TRUE(p.has_value()) << p.error().to_string();
      EXPECT_EQ(*p, *c.expected);
      EXPECT_EQ(p->serialize().find("Honor"), std::string::npos);
    } else {
      ASSERT_FALSE(p.has_value());
      EXPECT_THAT(p.error().to_string(), HasSubstr(c.message_part));
    }
  }
}

TEST(AccountSettingsRecords, StateReadingRules) {
  auto plain = parse_state(state_json("null"));
  ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
  EXPECT_EQ(plain->version, 7);
  EXPECT_FALSE(plain->settings.has_value());
  EXPECT_FALSE(plain->locked_until.has_value());
  EXPECT_EQ(plain->paused_nights, std::vector<std::string>{"2025-03-01"});

  auto absent = parse_state(
      R"({"version":-2,"month_key":"2025-03","overrides_remaining":0,"pauses_remaining":0,)"
      R"("paused_nights":[]})");
  ASSERT_TRUE(absent.has_value()) << absent.error().to_string();
  EXPECT_EQ(absent->version, -2);
  EXPECT_FALSE(absent->settings.has_value());

  auto locked = parse_state(state_json(kPayload, R"(,"locked_until":"2025-03-01T23:30:00+01:00")"));
  ASSERT_TRUE(locked.has_value()) << locked.error().to_string();
  EXPECT_EQ(locked->settings, sample_payload());
  EXPECT_EQ(locked->locked_until, time::parse_rfc3339("2025-03-01T22:30:00Z"));

  struct Failing {
    std::string text;
    std::string message_part;
  };
  const std::vector<Failing> failing = {
      {state_json(R"({"schedule":{"default_window":{"start":"22:00","end":"07:00"}},)"
                  R"("grace_seconds":1,"strict_mode":true})"),
       "missing field `mode`"},
      {R"({"version":1,"month_key":"2025-03","overrides_remaining":0,"pauses_remaining":0})",
       "missing field `paused_nights`"},
      {R"({"version":1,"overrides_remaining":0,"pauses_remaining":0,"paused_nights":[]})",
       "missing field `month_key`"},
      {R"({"version":1.5,"month_key":"m","overrides_remaining":0,"pauses_remaining":0,)"
       R"("paused_nights":[]})",
       "expected i64"},
      {R"({"version":1,"month_key":"m","overrides_remaining":-1,"pauses_remaining":0,)"
       R"("paused_nights":[]})",
       "expected u32"},
      {R"({"version":1,"month_key":"m","overrides_remaining":4294967296,"pauses_remaining":0,)"
       R"("paused_nights":[]})",
       "expected u32"},
      {state_json("null", R"(,"locked_until":"tomorrow")"), "input contains invalid characters"},
      {state_json("null", R"(,"locked_until":5)"), "invalid type: integer `5`"},
      {R"([1,null,"2025-03",0,0,[]])",
       "invalid length 6, expected struct AccountSettingsState with 7 elements"},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.text);
    auto s = parse_state(c.text);
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error().to_string(), HasSubstr(c.message_part));
  }
  auto seven = parse_state(R"([1,null,"2025-03",0,0,[],null])");
  EXPECT_TRUE(seven.has_value());
}

// ---- the exchange ------------------------------------------------------------------------------

TEST_F(ServiceTest, FetchSendsTheZoneFormEncoded) {
  service.on("GET", "/v1/me/account-settings", Reply::json(200, state_json("null")));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"America/New_York", "tz=America%2FNew_York"},
      {"Etc/GMT+5", "tz=Etc%2FGMT%2B5"},
      {"", "tz="},
      {"Odd Zone/x*y", "tz=Odd+Zone%2Fx*y"},
  };
  for (const auto& [tz, query] : cases) {
    service.clear_requests();
    auto state = client.fetch_account_settings(base(), "sess", tz);
    ASSERT_TRUE(state.has_value()) << state.error().to_string();
    const auto req = only_request();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/v1/me/account-settings?" + query);
    EXPECT_EQ(req.query_param("tz"), tz);
    EXPECT_TRUE(req.header("Authorization") == std::optional<std::string>("Bearer sess"));
  }
}

TEST_F(ServiceTest, FetchSortsItsAnswers) {
  service.on("GET", "/v1/me/account-settings",
             std::vector<Reply>{Reply::json(200, R"({"version":1})"), Reply::json(401, "expired"),
                                Reply::json(409, "{}")});
  auto state = client.fetch_account_settings(base(), "sess", "UTC");
  ASSERT_FALSE(state.has_value());
  ASSERT_TRUE(state.error().is<SyncError::Transport>());
  EXPECT_THAT(state.error().to_string(), HasSubstr("missing field `month_key`"));
  state = client.fetch_account_settings(base(), "sess", "UTC");
  EXPECT_EQ(state.error(), SyncError::server(401, "expired"));
  state = client.fetch_account_settings(base(), "sess", "UTC");
  EXPECT_EQ(state.error(), SyncError::server(409, "{}"));
}

TEST_F(ServiceTest, PutSendsItsBodyByteForByte) {
  service.on("PUT", "/v1/me/account-settings", Reply::json(200, state_json("null")));
  struct Case {
    std::int64_t base_version;
    std::optional<std::string_view> device_id;
    std::string body;
  };
  const std::vector<Case> cases = {
      {4, std::nullopt, std::string(R"({"base_version":4,"settings":)") + kPayload + "}"},
      {-3, std::nullopt, std::string(R"({"base_version":-3,"settings":)") + kPayload + "}"},
      {0, "dev-1",
       std::string(R"({"base_version":0,"settings":)") + kPayload + R"(,"device_id":"dev-1"})"},
  };
  for (const auto& c : cases) {
    service.clear_requests();
    auto outcome =
        client.put_account_settings(base(), "sess", c.base_version, sample_payload(), c.device_id);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    const auto req = only_request();
    EXPECT_EQ(req.method, "PUT");
    EXPECT_EQ(req.target, "/v1/me/account-settings");
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_TRUE(req.header("Authorization") == std::optional<std::string>("Bearer sess"));
  }
}

TEST_F(ServiceTest, PutSortsEveryStatus) {
  const auto locked_at = time::parse_rfc3339("2025-03-01T22:30:00Z");
  const std::string state = state_json("null");
  auto expected_state = parse_state(state);
  ASSERT_TRUE(expected_state.has_value());

  enum class Kind { Applied, Conflict, Locked, Json, Transport, Server };
  struct Case {
    const char* name;
    Reply reply;
    Kind kind;
    std::optional<time::Instant> locked_until{};
  };
  const std::vector<Case> cases = {
      {"2xx", Reply::json(200, state), Kind::Applied},
      {"2xx not a state", Reply::json(200, R"({"version":1})"), Kind::Transport},
      {"409 current", Reply::json(409, R"({"error":"conflict","current":)" + state + "}"),
       Kind::Conflict},
      {"409 current beside a number no double holds",
       Reply::json(409, R"({"n":1e999,"current":)" + state + R"(,"m":[-1e999]})"), Kind::Conflict},
      {"409 current holding a number no double holds",
       Reply::json(409, R"({"current":)" + state.substr(0, state.size() - 1) +
                            R"(,"extra":1.7976931348623157e309}})"),
       Kind::Conflict},
      {"409 no current", Reply::json(409, R"({"error":"conflict"})"), Kind::Json},
      {"409 current null", Reply::json(409, R"({"current":null})"), Kind::Json},
      {"409 array", Reply::json(409, "[1]"), Kind::Json},
      {"409 bad current", Reply::json(409, R"({"current":{"version":1}})"), Kind::Json},
      {"409 not json", Reply::not_json(409), Kind::Transport},
      {"409 truncated", Reply::truncated(409, R"({"current":null})", 3), Kind::Transport},
      {"423 with time", Reply::json(423, R"({"locked_until":"2025-03-01T23:30:00+01:00"})"),
       Kind::Locked, locked_at},
      {"423 beside a number no double holds",
       Reply::json(423, R"({"x":-1e999,"locked_until":"2025-03-01T23:30:00+01:00"})"), Kind::Locked,
       locked_at},
      {"423 number", Reply::json(423, R"({"locked_until":1740868200})"), Kind::Locked},
      {"423 empty object", Reply::json(423, "{}"), Kind::Locked},
      {"423 array", Reply::json(423, R"(["2025-03-01T23:30:00+01:00"])"), Kind::Locked},
      {"423 bad text", Reply::json(423, R"({"locked_until":"soon"})"), Kind::Locked},
      {"423 not json", Reply::not_json(423), Kind::Transport},
      {"400", Reply::json(400, "bad"), Kind::Server},
      {"401", Reply::json(401, "expired"), Kind::Server},
      {"404", Reply::json(404, ""), Kind::Server},
      {"500", Reply::json(500, "down"), Kind::Server},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("PUT", "/v1/me/account-settings", c.reply);
    auto outcome = client.put_account_settings(base(), "sess", 1, sample_payload(), std::nullopt);
    switch (c.kind) {
      case Kind::Applied:
        ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
        EXPECT_EQ(*outcome,
                  PutAccountSettingsOutcome{PutAccountSettingsOutcome::Applied{*expected_state}});
        break;
      case Kind::Conflict:
        ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
        ASSERT_TRUE(outcome->is<PutAccountSettingsOutcome::Conflict>());
        EXPECT_EQ(outcome->get_if<PutAccountSettingsOutcome::Conflict>()->current, *expected_state);
        EXPECT_FALSE(outcome->get_if<PutAccountSettingsOutcome::Conflict>()->current.settings);
        break;
      case Kind::Locked:
        ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
        EXPECT_EQ(*outcome,
                  PutAccountSettingsOutcome{PutAccountSettingsOutcome::Locked{c.locked_until}});
        break;
      case Kind::Json:
        ASSERT_FALSE(outcome.has_value());
        EXPECT_TRUE(outcome.error().is<SyncError::Json>()) << outcome.error().to_string();
        EXPECT_THAT(outcome.error().to_string(), ::testing::StartsWith("JSON error: "));
        break;
      case Kind::Transport:
        ASSERT_FALSE(outcome.has_value());
        EXPECT_TRUE(outcome.error().is<SyncError::Transport>()) << outcome.error().to_string();
        break;
      case Kind::Server:
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(),
                  SyncError::server(static_cast<std::uint16_t>(c.reply.status), c.reply.body));
        break;
    }
  }
}

}  // namespace
}  // namespace lumenwick::sync::test
