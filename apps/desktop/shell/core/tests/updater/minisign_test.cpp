#include "lumenwick/shell/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "updater/package_maker.h"

namespace lumenwick::shell::minisign {
namespace {

using lumenwick::shell::testing::SigningKey;

TEST(Minisign, AcceptsSignaturesOfTheKeyInBothAlgorithms) {
  const SigningKey signer;
  const auto key = parse_public_key(signer.public_key());
  ASSERT_TRUE(key.has_value()) << key.error();
  const std::string data = "the package bytes\n";
  EXPECT_TRUE(verify(data, signer.sign(data, "ED"), *key).has_value());
  EXPECT_TRUE(verify(data, signer.sign(data, "Ed"), *key).has_value());
  EXPECT_TRUE(verify("", signer.sign(""), *key).has_value());
}

TEST(Minisign, RefusesWhatTheKeyDidNotSign) {
  const SigningKey signer;
  const SigningKey other;
  const auto key = *parse_public_key(signer.public_key());
  const std::string data = "the package bytes\n";

  // Another key pair altogether: its key id already differs.
  EXPECT_EQ(verify(data, other.sign(data), key).error(), "The signature was made with another key");

  // Another key that claims our key id.
  auto forged = key;
  forged.key = parse_public_key(other.public_key())->key;
  EXPECT_EQ(verify(data, signer.sign(data), forged).error(), "Signature verification failed");

  struct Case {
    std::string name;
    std::string data;
    std::string signature;
    std::string error;
  };
  const Case cases[] = {
      {"changed data", data + "x", signer.sign(data), "Signature verification failed"},
      {"changed data, plain", "x" + data, signer.sign(data, "Ed"), "Signature verification failed"},
      {"swapped trusted comment", data, signer.sign_with_swapped_comment(data),
       "Signature verification failed"},
      {"not Base64", data, "!!!not base64!!!", "Invalid signature: not Base64"},
      {"not a signature file", data, "aGVsbG8K", "Invalid signature: not a minisign signature"},
      {"empty", data, "", "Invalid signature: not a minisign signature"},
  };
  for (const auto& c : cases) {
    const auto r = verify(c.data, c.signature, key);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(Minisign, PublicKeyForms) {
  EXPECT_EQ(parse_public_key("%%%").error(), "Invalid public key: not Base64");
  // Base64 of "untrusted comment: x\nRWQ=\n": a key line that is too short.
  EXPECT_EQ(parse_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo=").error(),
            "Invalid public key: the key line is not a minisign key");
  EXPECT_EQ(parse_public_key("aGVsbG8K").error(), "Invalid public key: not a minisign key");
}

}  // namespace
}  // namespace lumenwick::shell::minisign
