#include "lumenwick/util/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumenwick::util {
namespace {

// Each ill-formed input with its lossy reading: one U+FFFD per maximal ill-formed subpart.
TEST(Utf8, ValidationAndLossyReadingAgree) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    std::string bytes;
    std::string lossy;
  };
  const std::vector<Case> bad = {
      {"overlong slash", "\xC0\xAF", r + r},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"truncated euro at the end", "a\xE2\x82", "a" + r},
      {"truncated euro before ASCII", "\xE2\x82z", r + "z"},
      {"lone continuation", "\x80", r},
      {"byte never used", "\xFF", r},
      {"lead followed by lead", "\xC3\xC3\xA9", r + "\xC3\xA9"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(is_valid_utf8(c.bytes)) << c.name;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.name;
  }
  const std::string good = "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\x99 \xF4\x8F\xBF\xBF";
  EXPECT_TRUE(is_valid_utf8(good));
  EXPECT_EQ(utf8_lossy(good), good);
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(Utf8, DecodeAndEncodeRoundTripAtTheEdgesOfEachLength) {
  for (const char32_t cp :
       {0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF}) {
    std::string encoded;
    append_utf8(encoded, cp);
    const Utf8Step step = decode_utf8(encoded.empty() ? std::string(1, '\0') : encoded);
    EXPECT_TRUE(step.valid) << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(step.value, cp);
    EXPECT_EQ(step.length, std::max<std::size_t>(encoded.size(), 1));
  }
}

}  // namespace
}  // namespace lumenwick::util
