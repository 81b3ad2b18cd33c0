#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/platform/device_name.h"
#include "lumenwick/platform/opener.h"
#include "support/fixed_device_name.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_opener.h"

namespace lumenwick::platform {
namespace {

using lumenwick::testing::FixedDeviceName;
using lumenwick::testing::InMemorySecretStore;
using lumenwick::testing::RecordingOpener;

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(DeviceName, ClampRules) {
  struct Case {
    std::string name;
    std::string raw;
    std::string expected;
  };
  const std::string emoji = "\xF0\x9F\x8C\x99";  // U+1F319, four bytes
  const std::vector<Case> cases = {
      {"line break at the end", "Owl's Mac\n", "Owl's Mac"},
      {"white space only", " \t\r\n ", "Unknown device"},
      {"empty", "", "Unknown device"},
      {"unicode white space at both ends", "\u3000\u00A0Mac\u2029\u0085", "Mac"},
      {"line break inside stays", "Owl\nMac", "Owl\nMac"},
      {"exactly 80", repeat("a", 80), repeat("a", 80)},
      {"81 cut to 80", repeat("a", 81), repeat("a", 80)},
      {"cut keeps a blank at its end", repeat("a", 79) + " b", repeat("a", 79) + " "},
      {"80 four-byte characters stay whole", repeat(emoji, 80), repeat(emoji, 80)},
      {"81 four-byte characters: 80 kept", repeat(emoji, 81), repeat(emoji, 80)},
      {"trimmed before counting", "  " + repeat("b", 80) + "  ", repeat("b", 80)},
      {"invalid UTF-8", "Mac\xFF", "Unknown device"},
      {"non-breaking space inside stays", "Owl\u00A0Mac", "Owl\u00A0Mac"},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_device_name(c.raw), c.expected) << c.name;
  EXPECT_EQ(FixedDeviceName("  Studio  ").device_name(), "Studio");
}

TEST(Opener, OnlyWebMailAndPhoneSchemes) {
  struct Case {
    std::string url;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"https://lumenwick.app/wall", ""},
      {"HTTP://example.com", ""},
      {"mailto:help@example.com", ""},
      {"tel:+4912345", ""},
      {"file:///etc/passwd", "refusing to open URL with scheme `file`"},
      {"javascript:alert(1)", "refusing to open URL with scheme `javascript`"},
      {"x-scheme-handler:foo", "refusing to open URL with scheme `x-scheme-handler`"},
      {"/relative/path", "refusing to open a malformed URL"},
      {"", "refusing to open a malformed URL"},
      {"https://example.com/\nrm", "refusing to open a malformed URL"},
  };
  RecordingOpener opener;
  std::vector<std::string> accepted;
  for (const auto& c : cases) {
    auto r = opener.open_url(c.url);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << c.url;
      accepted.push_back(c.url);
    } else {
      EXPECT_EQ(r, std::unexpected(c.refusal)) << c.url;
    }
  }
  EXPECT_EQ(opener.opened(), accepted);
  opener.fail_with("no browser");
  EXPECT_EQ(opener.open_url("https://a.b"), std::unexpected(std::string("no browser")));
  EXPECT_EQ(opener.opened(), accepted);
}

TEST(InMemorySecretStore, ItemsAndFailures) {
  InMemorySecretStore store;
  using Op = InMemorySecretStore::Operation;
  EXPECT_EQ(store.read("a").value(), std::nullopt);
  EXPECT_TRUE(store.remove("a")) << "removing what is not there is no failure";
  ASSERT_TRUE(store.write("a", "1"));
  ASSERT_TRUE(store.write("a", "2"));
  ASSERT_TRUE(store.write("e", ""));
  EXPECT_EQ(store.read("a").value(), "2");
  EXPECT_EQ(store.read("e").value(), "");
  EXPECT_EQ(store.contains("e"), true);
  store.fail(Op::Read, "locked");
  EXPECT_EQ(store.read("a").error(), "locked");
  EXPECT_EQ(store.contains("a"), true);
  store.clear_failures();
  ASSERT_TRUE(store.remove("a"));
  EXPECT_EQ(store.contains("a"), false);
  EXPECT_EQ(store.calls(Op::Read), 4u);
}

}  // namespace
}  // namespace lumenwick::platform
