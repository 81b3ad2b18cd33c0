#pragma once
// Update packages and signatures made by the tests themselves: gzip tars written with libarchive
// and minisign signatures made with a key of the test's own (libsodium).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::shell::testing {

struct PackageEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, Fifo };
  std::string path;
  Kind kind = Kind::File;
  std::string data{};         // a file's contents
  std::string link_target{};  // a link's target
  int mode = 0644;
  // A file whose size is larger than its data: the data lies at its start and the rest is a hole
  // (a sparse entry of this declared size).
  std::optional<std::int64_t> sparse_size{};
};

enum class Compression { Gzip, None };

// A tar (pax) of the entries, in order, gzip-compressed unless asked otherwise.
std::string make_package(const std::vector<PackageEntry>& entries,
                         Compression compression = Compression::Gzip);

// The release marker's text naming `names` as the release's top-level entries.
std::string release_marker(const std::vector<std::string>& names);
// `entries` after a release marker that names exactly their top-level entries.
std::vector<PackageEntry> as_release(std::vector<PackageEntry> entries);

class SigningKey {
 public:
  // A fresh Ed25519 key pair with a random key id.
  SigningKey();

  // Base64 of the minisign public-key file, the form the manifest carries.
  std::string public_key() const;
  // Base64 of a minisign signature file over `data`: "ED" signs its BLAKE2b-512 hash, "Ed" the
  // data itself; the trusted comment is signed as well.
  std::string sign(
      std::string_view data, std::string_view algorithm = "ED",
      std::string_view trusted_comment = "timestamp:1700000000\tfile:pkg.tar.gz") const;
  // The same signature with its trusted comment replaced afterwards (no longer signed).
  std::string sign_with_swapped_comment(std::string_view data) const;

 private:
  std::array<std::uint8_t, 8> id_{};
  std::array<std::uint8_t, 32> public_{};
  std::array<std::uint8_t, 64> secret_{};
};

}  // namespace lumenwick::shell::testing
