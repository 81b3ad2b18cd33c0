#include "lumenwick/sync/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <string>
#include <vector>

#include "sync_test_util.h"

namespace lumenwick::sync::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A loopback port with nothing listening on it.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SyncErrorText, EachVariantFormatsItsFixedText) {
  struct Case {
    SyncError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {SyncError::transport({"connection refused", true, false}), "HTTP error: connection refused"},
      {SyncError{SyncError::Json{json::Error{"missing field `version`", 1, 2}}},
       "JSON error: missing field `version` at line 1 column 2"},
      {SyncError{SyncError::Database{"disk I/O error"}}, "Database error: disk I/O error"},
      {SyncError{SyncError::InvalidCredentials{}}, "Invalid credentials"},
      {SyncError::server(503, "busy"), "Server error (HTTP 503): busy"},
      {SyncError::server(500, ""), "Server error (HTTP 500): "},
      {SyncError{SyncError::AuthFailed{}}, "Authorization failed"},
      {SyncError{SyncError::RetriesExhausted{}}, "Sync failed after retries"},
      {SyncError{SyncError::AckMismatch{41, 57}},
       "Server acked seq 41 but batch ran through 57; queue is not draining"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

// A service body reaches error texts as one line of at most 1 KiB of it: a body can neither
// flood a diagnostic nor forge lines of its own.
TEST(SyncErrorText, ServerBodyIsCutToOneKibibyteWithControlCharactersEscaped) {
  const std::string a1020(1020, 'a');
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain text stays", R"({"error":"a\"b"})", R"({"error":"a\"b"})"},
      {"line breaks and tab", "one\ntwo\r\nthree\tfour", "one\\ntwo\\r\\nthree\\tfour"},
      {"other controls and DEL", std::string("esc\x1b[2J nul\0 bell\x07 del\x7f", 23),
       "esc\\u001B[2J nul\\u0000 bell\\u0007 del\\u007F"},
      {"non-ASCII text stays", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"ill-formed bytes are replaced", "a\xFF\xC3", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"exactly 1 KiB stays whole", std::string(1024, 'b'), std::string(1024, 'b')},
      {"longer bodies are cut", std::string(5000, 'c'), std::string(1024, 'c')},
      // The cap counts the body's bytes, not the escaped text.
      {"1 KiB of line breaks", std::string(2000, '\n'),
       [] {
         std::string s;
         for (int i = 0; i < 1024; ++i) s += "\\n";
         return s;
       }()},
      // A character is kept whole or left out whole.
      {"2-byte character across the cut", std::string(1023, 'a') + "\xC3\xA9zz",
       std::string(1023, 'a')},
      {"3-byte character across the cut", std::string(1022, 'a') + "\xE2\x82\xACzz",
       std::string(1022, 'a')},
      {"4-byte character across the cut", a1020 + "a\xF0\x9F\x98\x80", a1020 + "a"},
      {"4-byte character ending at the cut", a1020 + "\xF0\x9F\x98\x80zz",
       a1020 + "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SyncError::server(502, c.body).to_string(), "Server error (HTTP 502): " + c.shown);
  }
}

TEST(Encoding, FormEncodingAndPathSegments) {
  EXPECT_EQ(form_encode("America/New_York"), "America%2FNew_York");
  EXPECT_EQ(form_encode("Etc/GMT+5"), "Etc%2FGMT%2B5");
  EXPECT_EQ(form_encode("a b*-._~"), "a+b*-._%7E");
  EXPECT_EQ(form_encode("é"), "%C3%A9");
  EXPECT_EQ(form_encode(""), "");
  EXPECT_EQ(encode_path_segment("dev-1_a.b~c"), "dev-1_a.b~c");
  EXPECT_EQ(encode_path_segment("../x/y?z#w%"), "..%2Fx%2Fy%3Fz%23w%25");
  EXPECT_EQ(encode_path_segment("a b"), "a%20b");
}

// The desktop shell sets the process locale from the environment; in a single-byte locale the
// <cctype> classes count bytes such as 0xC3 as letters, which must still be encoded.
TEST(Encoding, EncodingIgnoresTheProcessLocale) {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  const char* latin1 = nullptr;
  for (const char* name : {"de_DE.ISO-8859-1", "en_US.ISO-8859-1", "fr_FR.ISO-8859-1",
                           "de_DE.iso88591", "en_US.iso88591", "fr_FR.iso88591"}) {
    if (std::setlocale(LC_CTYPE, name) != nullptr) {
      latin1 = name;
      break;
    }
  }
  if (latin1 == nullptr) GTEST_SKIP() << "no single-byte Latin-1 locale is installed";
  const std::string form = form_encode("Zone/\xC3\xA9t\xC3\xA9");
  const std::string segment = encode_path_segment("d\xC3\xA9v");
  std::setlocale(LC_CTYPE, before.c_str());
  EXPECT_EQ(form, "Zone%2F%C3%A9t%C3%A9") << latin1;
  EXPECT_EQ(segment, "d%C3%A9v") << latin1;
}

TEST(Encoding, HeaderValuesRefuseControlCharactersButTab) {
  EXPECT_TRUE(is_valid_header_value("Bearer abc.def-ghi"));
  EXPECT_TRUE(is_valid_header_value("Bearer a\tb"));
  EXPECT_TRUE(is_valid_header_value("Bearer \xC3\xA9"));
  for (const char* bad : {"a\rb", "a\nb",
                          "a\x01"
                          "b",
                          "a\x7f", "a\x1f"}) {
    EXPECT_FALSE(is_valid_header_value(bad)) << "case index " << std::string(bad).size();
  }
  EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
}

// ---- the refresh and the common sorting of answers ---------------------------------------------

TEST_F(ServiceTest, RefreshSendsTheDocumentedRequest) {
  service.on("POST", "/v1/auth/refresh", Reply::json(200, R"({"session_jwt":"new-session"})"));
  auto token = client.refresh_session(base(), "refresh-1");
  ASSERT_TRUE(token.has_value()) << token.error().to_string();
  EXPECT_EQ(*token, "new-session");

  const RecordedRequest req = only_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/auth/refresh");
  EXPECT_EQ(req.body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header_count("Content-Type"), 1u);
  EXPECT_EQ(req.header("Accept"), "*/*");
  EXPECT_FALSE(req.header("Authorization").has_value());
  EXPECT_FALSE(req.header("User-Agent").has_value());
  EXPECT_FALSE(req.header("Expect").has_value());
}

TEST_F(ServiceTest, BaseUrlIsUsedVerbatimSoATrailingSlashDoublesIt) {
  service.on("POST", "//v1/auth/refresh", Reply::json(200, R"({"session_jwt":"s"})"));
  auto token = client.refresh_session(base() + "/", "r");
  ASSERT_TRUE(token.has_value()) << token.error().to_string();
  EXPECT_EQ(only_request().path, "//v1/auth/refresh");
}

TEST_F(ServiceTest, RefreshAnswersAreSortedIntoResultsAndErrors) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> token;            // success
    std::optional<std::uint16_t> server_status;  // SyncError::Server
    std::string server_body;
    std::string transport_part;  // SyncError::Transport whose text holds this
  };
  const std::vector<Case> cases = {
      {"unknown key skipped",
       Reply::json(200, R"({"session_jwt":"s1","refresh_token":"x"})"),
       "s1",
       {},
       "",
       ""},
      {"array form", Reply::json(200, R"(["s2"])"), "s2", {}, "", ""},
      {"any 2xx", Reply::json(201, R"({"session_jwt":"s3"})"), "s3", {}, "", ""},
      {"duplicate",
       Reply::json(200, R"({"session_jwt":"a","session_jwt":"b"})"),
       {},
       {},
       "",
       "duplicate field `session_jwt`"},
      {"missing", Reply::json(200, "{}"), {}, {}, "", "missing field `session_jwt`"},
      {"empty array",
       Reply::json(200, "[]"),
       {},
       {},
       "",
       "invalid length 0, expected struct RefreshTokenResponse with 1 element"},
      {"trailing", Reply::json(200, R"({"session_jwt":"s"} x)"), {}, {}, "", "trailing characters"},
      {"not json", Reply::not_json(200), {}, {}, "", "error decoding response body"},
      {"204", Reply::empty(204), {}, {}, "", "EOF while parsing a value"},
      {"2xx truncated", Reply::truncated(200, R"({"session_jwt":"s"})", 5), {}, {}, "", ""},
      {"reset", Reply::reset_connection(), {}, {}, "", ""},
      {"401 is not AuthFailed",
       Reply::json(401, R"({"error":"invalid_refresh"})"),
       {},
       401,
       R"({"error":"invalid_refresh"})",
       ""},
      {"500 unreadable body", Reply::truncated(500, "internal failure", 4), {}, 500, "", ""},
      {"404 text", Reply::text(404, "no such route"), {}, 404, "no such route", ""},
      {"redirect is not followed", Reply::empty(302), {}, 302, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("POST", "/v1/auth/refresh", c.reply);
    service.clear_requests();
    auto token = client.refresh_session(base(), "refresh");
    EXPECT_EQ(service.request_count(), 1u);  // nothing is retried
    if (c.token) {
      ASSERT_TRUE(token.has_value()) << token.error().to_string();
      EXPECT_EQ(*token, *c.token);
      continue;
    }
    ASSERT_FALSE(token.has_value());
    if (c.server_status) {
      EXPECT_EQ(token.error(), SyncError::server(*c.server_status, c.server_body));
    } else {
      ASSERT_TRUE(token.error().is<SyncError::Transport>()) << token.error().to_string();
      EXPECT_THAT(token.error().to_string(), HasSubstr(c.transport_part));
      EXPECT_THAT(token.error().to_string(), ::testing::StartsWith("HTTP error: "));
    }
  }
}

TEST_F(ServiceTest, UnreadableErrorBodyFormatsWithNothingAfterTheColon) {
  service.on("POST", "/v1/auth/refresh", Reply::truncated(500, "oops, a long body", 2));
  auto token = client.refresh_session(base(), "r");
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().to_string(), "Server error (HTTP 500): ");
}

TEST_F(ServiceTest, ErrorBodyTextIsCappedAndEscapedButTheErrorKeepsTheBody) {
  const std::string body =
      "upstream failed\nHTTP error: forged line\r\n" + std::string(5 * 1024, 'k');
  service.on("POST", "/v1/auth/refresh", Reply::text(500, body));
  auto token = client.refresh_session(base(), "r");
  ASSERT_FALSE(token.has_value());
  const std::string text = token.error().to_string();
  EXPECT_EQ(text, "Server error (HTTP 500): upstream failed\\nHTTP error: forged line\\r\\n" +
                      std::string(1024 - 41, 'k'));
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  // Code that looks at the body itself still sees all of it.
  const auto* server = token.error().get_if<SyncError::Server>();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->body, body);
}

TEST_F(ServiceTest, NothingListeningIsAConnectFailure) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
  auto token = client.refresh_session(url, "r");
  ASSERT_FALSE(token.has_value());
  const auto* t = token.error().get_if<SyncError::Transport>();
  ASSERT_NE(t, nullptr) << token.error().to_string();
  EXPECT_TRUE(t->error.connect);
  EXPECT_FALSE(t->error.timeout);
}

TEST_F(ServiceTest, MalformedAndNonHttpUrlsFailWithoutCrashing) {
  for (const std::string url : {"", "not a url", "file:///etc", "ftp://127.0.0.1"}) {
    SCOPED_TRACE(url);
    auto token = client.refresh_session(url, "r");
    ASSERT_FALSE(token.has_value());
    EXPECT_TRUE(token.error().is<SyncError::Transport>()) << token.error().to_string();
  }
}

TEST_F(ServiceTest, TestHostNameMapsToLoopbackThroughResolveEntries) {
  ClientOptions options;
  options.resolve = {service.resolve_entry("service.lumenwick.test")};
  SyncClient mapped(options);
  service.on("POST", "/v1/auth/refresh", Reply::json(200, R"({"session_jwt":"s"})"));
  auto token = mapped.refresh_session(service.base_url_for("service.lumenwick.test"), "r");
  ASSERT_TRUE(token.has_value()) << token.error().to_string();
  EXPECT_EQ(only_request().header("Host"),
            "service.lumenwick.test:" + std::to_string(service.port()));
}

TEST_F(ServiceTest, OneClientServesManyCallsInARow) {
  service.on(
      "POST", "/v1/auth/refresh",
      std::vector<Reply>{Reply::json(200, R"({"session_jwt":"a"})"), Reply::reset_connection(),
                         Reply::json(200, R"({"session_jwt":"b"})")});
  EXPECT_EQ(client.refresh_session(base(), "r").value_or(""), "a");
  EXPECT_FALSE(client.refresh_session(base(), "r").has_value());
  EXPECT_EQ(client.refresh_session(base(), "r").value_or(""), "b");
  EXPECT_EQ(client.refresh_session(base(), "r").value_or(""), "b");  // the last reply repeats
}

// ---- the bearer token --------------------------------------------------------------------------

TEST_F(ServiceTest, BearerTokenTravelsInAuthorization) {
  service.on("GET", "/v1/me", Reply::json(200, "{}"));
  ASSERT_TRUE(client.fetch_me(base(), "tok\tkept").has_value());
  const auto auth = only_request().header("Authorization");
  EXPECT_TRUE(auth == std::optional<std::string>("Bearer tok\tkept"));  // not printed
}

TEST_F(ServiceTest, TokenWithControlCharactersIsRefusedBeforeAnythingIsSent) {
  service.on("GET", "/v1/me", Reply::json(200, "{}"));
  for (const std::string& token :
       {std::string("tok\r\nX-Injected: 1"), std::string("tok\n"), std::string("\rtok"),
        std::string("t\x01k"), std::string("t\x7fk"), std::string("t\0k", 3)}) {
    auto me = client.fetch_me(base(), token);
    ASSERT_FALSE(me.has_value());
    EXPECT_TRUE(me.error().is<SyncError::Transport>());
    EXPECT_EQ(me.error().to_string().find(token), std::string::npos);
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ServiceTest, NoTokenReachesAnyDiagnosticOrErrorText) {
  const std::vector<std::string> tokens = {"sess-7f3a9c1e2b", "refr-51d0aa4e9c",
                                           "bad-\r\n-tok-8e21"};
  service.on(
      "GET", "/v1/me",
      std::vector<Reply>{Reply::json(401, R"({"error":"expired"})"), Reply::json(200, "[1]"),
                         Reply::reset_connection(), Reply::truncated(200, "{\"email\":\"a\"}", 3)});
  service.on("POST", "/v1/auth/refresh", Reply::json(400, R"({"error":"bad"})"));
  service.on("GET", "/v1/me/account-settings", Reply::not_json(200));

  std::vector<std::string> texts;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 4; ++i) {
    auto me = client.fetch_me(base(), tokens[0]);
    if (!me) texts.push_back(me.error().to_string());
  }
  auto refreshed = client.refresh_session(base(), tokens[1]);
  if (!refreshed) texts.push_back(refreshed.error().to_string());
  auto settings = client.fetch_account_settings(base(), tokens[0], "UTC");
  if (!settings) texts.push_back(settings.error().to_string());
  auto refused = client.fetch_me(base(), tokens[2]);
  if (!refused) texts.push_back(refused.error().to_string());
  auto unreachable =
      client.fetch_me("http://127.0.0.1:" + std::to_string(closed_port()), tokens[0]);
  if (!unreachable) texts.push_back(unreachable.error().to_string());
  texts.push_back(::testing::internal::GetCapturedStdout());
  texts.push_back(::testing::internal::GetCapturedStderr());

  EXPECT_EQ(texts.size(), 10u);
  for (const auto& text : texts) {
    for (const auto& token : tokens) {
      EXPECT_EQ(text.find(token), std::string::npos) << "a token leaked into a diagnostic";
    }
  }
}

// ---- the size of answers -----------------------------------------------------------------------

constexpr std::size_t kBodyLimit = 8 * 1024 * 1024;

// An oversized answer is a transport error whatever its status, and says why.
void expect_too_large(const SyncResult<Response>& answer) {
  ASSERT_FALSE(answer.has_value())
      << "status " << answer->status << ", " << answer->body.size() << " bytes";
  const auto* t = answer.error().get_if<SyncError::Transport>();
  ASSERT_NE(t, nullptr) << answer.error().to_string();
  EXPECT_FALSE(t->error.timeout) << t->error.message;
  EXPECT_FALSE(t->error.connect) << t->error.message;
  EXPECT_THAT(t->error.message, HasSubstr("8388608 bytes"));
}

TEST_F(ServiceTest, BodiesUpToEightMebibytesArriveAndOneByteMoreIsATransportError) {
  struct Case {
    const char* name;
    Reply reply;
    bool arrives;
  };
  const std::vector<Case> cases = {
      {"exactly the limit, announced", Reply::filler(200, kBodyLimit), true},
      {"exactly the limit, chunked", Reply::filler_chunked(200, kBodyLimit), true},
      {"one byte more, announced", Reply::filler(200, kBodyLimit + 1), false},
      {"one byte more, chunked", Reply::filler_chunked(200, kBodyLimit + 1), false},
      {"error status, announced", Reply::filler(500, kBodyLimit + 1), false},
      {"error status, chunked", Reply::filler_chunked(503, kBodyLimit + 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("GET", "/v1/big", c.reply);
    auto answer = client.send(Request::get(base() + "/v1/big"));
    if (c.arrives) {
      ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
      EXPECT_EQ(answer->status, c.reply.status);
      EXPECT_FALSE(answer->body_error.has_value());
      EXPECT_EQ(answer->body.size(), kBodyLimit);
    } else {
      expect_too_large(answer);
    }
  }
}

// The transfer ends as soon as the limit is known to be passed: a Content-Length over it ends the
// call before any of the body arrives, and a body without a length is not read on to its end.
// Reading on would take the whole stage time-out (4 s) and end as a time-out instead.
TEST_F(ServiceTest, OversizedBodiesEndTheCallAtOnce) {
  constexpr std::size_t kHuge = std::size_t{3} << 29;  // 1.5 GiB
  struct Case {
    const char* name;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"announced, body held back", Reply::slow_body(10s, Reply::filler(200, kHuge))},
      {"announced, body streaming", Reply::filler(200, kHuge)},
      {"endless chunked body", Reply::endless_body(200)},
      {"endless chunked error body", Reply::endless_body(500)},
  };
  // Read on to its end (or to the time-out), each body would end the call as a time-out after
  // the body's stage limit: "too large" and not a time-out shows the call was abandoned at the
  // limit, whatever the machine's speed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("GET", "/v1/huge", c.reply);
    expect_too_large(client.send(Request::get(base() + "/v1/huge")));
  }
}

// ---- time-outs ---------------------------------------------------------------------------------

TEST_F(ServiceTest, SlowHeadEndsTheCallWithinTheStageLimit) {
  service.on("POST", "/v1/auth/refresh",
             Reply::slow_head(8s, Reply::json(200, R"({"session_jwt":"late"})")));
  const auto start = std::chrono::steady_clock::now();
  auto token = client.refresh_session(base(), "r");
  const double took = seconds_since(start);
  ASSERT_FALSE(token.has_value());
  const auto* t = token.error().get_if<SyncError::Transport>();
  ASSERT_NE(t, nullptr) << token.error().to_string();
  EXPECT_TRUE(t->error.timeout);
  EXPECT_FALSE(t->error.connect);
  EXPECT_GE(took, 3.9);
  EXPECT_LE(took, 4.6);
}

class ShortStageTest : public ServiceTest {
 protected:
  static ClientOptions quick_options() {
    ClientOptions o;
    o.stage_timeout = 1000ms;
    return o;
  }
  SyncClient quick{quick_options()};
};

TEST_F(ShortStageTest, HeadAndBodyEachGetTheirOwnLimit) {
  // Head after 600 ms, body 600 ms later: each stage is inside 1 s, the whole is not.
  Reply reply = Reply::json(200, R"({"session_jwt":"in-time"})");
  reply.head_delay = 600ms;
  reply.body_delay = 600ms;
  service.on("POST", "/v1/auth/refresh", reply);
  auto token = quick.refresh_session(base(), "r");
  ASSERT_TRUE(token.has_value()) << token.error().to_string();
  EXPECT_EQ(*token, "in-time");
}

// The body is held back far longer than the stage allows: the call ends at the stage's limit
// (1 s, and well before the body would come even on a busy machine), not when the body arrives.
TEST_F(ShortStageTest, StalledBodyIsATransportErrorOnSuccessAndAnEmptyTextOtherwise) {
  service.on("POST", "/v1/auth/refresh",
             Reply::slow_body(8s, Reply::json(200, R"({"session_jwt":"never"})")));
  auto start = std::chrono::steady_clock::now();
  auto token = quick.refresh_session(base(), "r");
  EXPECT_LE(seconds_since(start), 3.0);
  ASSERT_FALSE(token.has_value());
  const auto* t = token.error().get_if<SyncError::Transport>();
  ASSERT_NE(t, nullptr) << token.error().to_string();
  EXPECT_TRUE(t->error.timeout);

  service.on("POST", "/v1/auth/refresh", Reply::slow_body(8s, Reply::json(503, "busy")));
  start = std::chrono::steady_clock::now();
  token = quick.refresh_session(base(), "r");
  EXPECT_LE(seconds_since(start), 3.0);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), SyncError::server(503, ""));
}

TEST_F(ShortStageTest, RequestsWithoutBodiesAndWithBodiesUseTheirMethods) {
  service.set_fallback(Reply::json(200, "{}"));
  const std::string url = base() + "/v1/x";
  ASSERT_TRUE(quick.send(Request::del(url)).has_value());
  ASSERT_TRUE(
      quick.send(Request::patch(url).json_body(nlohmann::ordered_json{{"a", 1}})).has_value());
  ASSERT_TRUE(quick.send(Request::post(url)).has_value());
  const auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[1].method, "PATCH");
  EXPECT_EQ(reqs[1].body, R"({"a":1})");
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_FALSE(reqs[2].header("Content-Type").has_value());
}

}  // namespace
}  // namespace lumenwick::sync::test
