#include "lumenwick/util/uuid.h"

#include <errno.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>

namespace lumenwick::util {
namespace {

void fill_random(unsigned char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  if (filled == size) return;
  // getrandom is unavailable: fall back to a seeded generator rather than fail.
  static thread_local std::mt19937_64 generator([] {
    std::seed_seq seed{static_cast<std::uint64_t>(
                           std::chrono::high_resolution_clock::now().time_since_epoch().count()),
                       static_cast<std::uint64_t>(::getpid())};
    return std::mt19937_64(seed);
  }());
  for (; filled < size; ++filled) out[filled] = static_cast<unsigned char>(generator());
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // variant 10xx
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
    } else if (!is_hex(text[i])) {
      return false;
    }
  }
  return true;
}

std::optional<std::array<char, 36>> canonical_uuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    text.remove_prefix(9);
  }
  std::array<char, 36> out{};
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (text.size() == 36) {
    if (!is_uuid(text)) return std::nullopt;
    for (std::size_t i = 0; i < 36; ++i) out[i] = lower(text[i]);
    return out;
  }
  if (text.size() != 32) return std::nullopt;
  std::size_t o = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    if (!is_hex(text[i])) return std::nullopt;
    if (i == 8 || i == 12 || i == 16 || i == 20) out[o++] = '-';
    out[o++] = lower(text[i]);
  }
  return out;
}

}  // namespace lumenwick::util
