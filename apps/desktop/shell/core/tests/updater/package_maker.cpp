#include "updater/package_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace lumenwick::shell::testing {
namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

la_ssize_t append(archive*, void* user, const void* data, size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

std::string make_package(const std::vector<PackageEntry>& entries, Compression compression) {
  std::string out;
  std::unique_ptr<archive, WriteDeleter> a(archive_write_new());
  if (compression == Compression::Gzip) archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  EXPECT_EQ(archive_write_open(a.get(), &out, nullptr, append, nullptr), ARCHIVE_OK);
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    archive_entry_set_size(entry.get(), 0);
    switch (e.kind) {
      case PackageEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        if (e.sparse_size) {
          archive_entry_set_size(entry.get(), *e.sparse_size);
          archive_entry_sparse_add_entry(entry.get(), 0, static_cast<la_int64_t>(e.data.size()));
        }
        break;
      case PackageEntry::Kind::Folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case PackageEntry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.link_target.c_str());
        break;
      case PackageEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.link_target.c_str());
        break;
      case PackageEntry::Kind::Fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
    }
    EXPECT_EQ(archive_write_header(a.get(), entry.get()), ARCHIVE_OK) << e.path;
    if (e.kind == PackageEntry::Kind::File && !e.data.empty()) {
      EXPECT_EQ(archive_write_data(a.get(), e.data.data(), e.data.size()),
                static_cast<la_ssize_t>(e.data.size()));
    }
  }
  EXPECT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
  return out;
}

std::string release_marker(const std::vector<std::string>& names) {
  std::string text = "com.lumenwick.desktop\n";
  for (const auto& name : names) text += name + "\n";
  return text;
}

std::vector<PackageEntry> as_release(std::vector<PackageEntry> entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) {
    for (const auto& part : std::filesystem::path(e.path)) {
      if (part.empty() || part == ".") continue;
      if (std::find(names.begin(), names.end(), part.string()) == names.end()) {
        names.push_back(part.string());
      }
      break;
    }
  }
  entries.insert(entries.begin(),
                 PackageEntry{.path = "lumenwick-release", .data = release_marker(names)});
  return entries;
}

SigningKey::SigningKey() {
  EXPECT_GE(sodium_init(), 0);
  crypto_sign_keypair(public_.data(), secret_.data());
  randombytes_buf(id_.data(), id_.size());
}

std::string SigningKey::public_key() const {
  std::string line = "Ed";
  line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
  line.append(reinterpret_cast<const char*>(public_.data()), public_.size());
  return base64("untrusted comment: minisign public key: TEST\n" + base64(line) + "\n");
}

std::string SigningKey::sign(std::string_view data, std::string_view algorithm,
                             std::string_view trusted_comment) const {
  std::string message(data);
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  }
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_.data());
  std::string line(algorithm);
  line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
  line.append(reinterpret_cast<const char*>(signature), sizeof signature);

  std::string global_message(reinterpret_cast<const char*>(signature), sizeof signature);
  global_message += trusted_comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr,
                       reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), secret_.data());
  return base64("untrusted comment: signature from the test key\n" + base64(line) +
                "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) +
                "\n");
}

std::string SigningKey::sign_with_swapped_comment(std::string_view data) const {
  // Decode, swap the third line, encode again.
  const std::string good = sign(data);
  std::string file(good.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), good.data(),
                    good.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  file.resize(length);
  const auto third = file.find("\ntrusted comment: ") + 1;
  const auto end = file.find('\n', third);
  file.replace(third, end - third, "trusted comment: timestamp:1\tfile:other.tar.gz");
  return base64(file);
}

}  // namespace lumenwick::shell::testing
