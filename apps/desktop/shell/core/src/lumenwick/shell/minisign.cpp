#include "lumenwick/shell/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::shell::minisign {
namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  const auto fail = [](std::string_view why) {
    return std::unexpected("Invalid public key: " + std::string(why));
  };
  const auto file = base64_decode(base64_file);
  if (!file) return fail("not Base64");
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return fail("not a minisign key");
  const auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 42) return fail("the key line is not a minisign key");
  if (raw->substr(0, 2) != "Ed") return fail("not an Ed25519 key");
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

std::expected<void, std::string> verify(std::string_view data, std::string_view signature,
                                        const PublicKey& key) {
  const auto fail = [](std::string_view why) {
    return std::unexpected("Invalid signature: " + std::string(why));
  };
  if (!sodium_ready()) return std::unexpected(std::string("Signature verification failed"));
  const auto file = base64_decode(signature);
  if (!file) return fail("not Base64");
  const auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("not a minisign signature");
  }
  const auto sig = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return fail("not a minisign signature");
  }
  const auto algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("unknown algorithm");
  if (std::memcmp(key.key_id.data(), sig->data() + 2, key.key_id.size()) != 0) {
    return std::unexpected(std::string("The signature was made with another key"));
  }
  const auto* signature_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  bool ok = false;
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(signature_bytes, hash, sizeof hash, key.key.data()) == 0;
  } else {
    ok = crypto_sign_verify_detached(signature_bytes,
                                     reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data()) == 0;
  }
  if (!ok) return std::unexpected(std::string("Signature verification failed"));

  // The trusted comment is signed too, so that it cannot be swapped under a valid signature.
  std::string signed_comment(sig->substr(10));
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("Signature verification failed"));
  }
  return {};
}

}  // namespace lumenwick::shell::minisign
