#pragma once
// minisign signatures (Ed25519 with minisign's key-id framing), checked with libsodium.
//
// A public key travels as Base64 of a minisign public-key file: an untrusted comment line and the
// line of Base64("Ed" + 8-byte key id + 32-byte Ed25519 key). A signature travels as Base64 of a
// minisign signature file: an untrusted comment, Base64(algorithm "Ed" or "ED" + key id + 64-byte
// signature), "trusted comment: " + text, and Base64 of the 64-byte signature over the first
// signature followed by the trusted comment's text. "ED" signs the BLAKE2b-512 hash of the data,
// "Ed" the data itself.
//
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumenwick::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the manifest's form of a public key. Errors: "Invalid public key: {reason}".
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);

// Checks that `signature` (the Base64 form) signs `data` with `key`, the trusted comment
// included. Errors: "Invalid signature: {reason}", "The signature was made with another key",
// "Signature verification failed".
std::expected<void, std::string> verify(std::string_view data, std::string_view signature,
                                        const PublicKey& key);

}  // namespace lumenwick::shell::minisign
