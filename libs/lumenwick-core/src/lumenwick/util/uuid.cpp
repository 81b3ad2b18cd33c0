#include "lumenwick/util/uuid.h"

#include <errno.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Lower-cases one group of hex digits of a UUID, the sizeof(Word) bytes at `in` written to `out`;
// sets a bit of `bad` when one is not a hex digit of either case. Every row of the log passes
// through here, so a whole group is done at once: no byte operation below carries into the next
// byte while the bytes are ASCII, and a byte that is not ASCII is bad by itself.
template <class Word>
void lower_hex_group(const char* in, char* out, Word& bad) {
  constexpr Word kOnes = static_cast<Word>(~Word{0}) / 0xFF;
  constexpr Word kHigh = kOnes * 0x80;
  Word x;
  std::memcpy(&x, in, sizeof x);
  const Word lower = x | (kOnes * 0x20);  // digits keep their bit 0x20; letters take it
  // The high bit of each byte: at least '0' and below '9' + 1; at least 'a' and below 'f' + 1.
  const Word digit = (x + kOnes * (0x80 - '0')) & ~(x + kOnes * (0x80 - '9' - 1));
  const Word letter = (lower + kOnes * (0x80 - 'a')) & ~(lower + kOnes * (0x80 - 'f' - 1));
  bad |= (x & kHigh) | (~(digit | letter) & kHigh);
  std::memcpy(out, &lower, sizeof lower);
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
  const char* in = text.data();
  std::array<char, 36> out{};
  char* o = out.data();
  std::uint64_t bad8 = 0;
  std::uint32_t bad4 = 0;
  // The groups 8-4-4-4-12 at their places in `out`, read from theirs in `in`.
  if (text.size() == 36) {
    if (in[8] != '-' || in[13] != '-' || in[18] != '-' || in[23] != '-') return std::nullopt;
    lower_hex_group(in, o, bad8);
    lower_hex_group(in + 9, o + 9, bad4);
    lower_hex_group(in + 14, o + 14, bad4);
    lower_hex_group(in + 19, o + 19, bad4);
    lower_hex_group(in + 24, o + 24, bad8);
    lower_hex_group(in + 32, o + 32, bad4);
  } else if (text.size() == 32) {
    lower_hex_group(in, o, bad8);
    lower_hex_group(in + 8, o + 9, bad4);
    lower_hex_group(in + 12, o + 14, bad4);
    lower_hex_group(in + 16, o + 19, bad4);
    lower_hex_group(in + 20, o + 24, bad8);
    lower_hex_group(in + 28, o + 32, bad4);
  } else {
    return std::nullopt;
  }
  if ((bad8 | bad4) != 0) return std::nullopt;
  out[8] = out[13] = out[18] = out[23] = '-';
  return out;
}

}  // namespace lumenwick::util
