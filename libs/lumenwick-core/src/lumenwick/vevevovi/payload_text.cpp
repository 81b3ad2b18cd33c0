// The facts of a payload read from its JSON text in one pass, without building a value.
//
// The text is held to the grammar the JSON reader of the event log (nlohmann::json::parse) holds
// it to, so that a text reads here exactly when it parses there: one value with white space
// around it (and, after it, anything at all past a NUL byte), an optional UTF-8 byte order mark
// at the very start, strings of well-formed UTF-8 whose escapes pair their surrogates, no
// comments, any depth of nesting, and no number beyond the range of a double. A text that fails
// any of it has no members.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lumenwick/util/ascii.h"
#include "lumenwick/util/utf8.h"
#include "lumenwick/vevevovi/streak_rows.h"
#include "streak_internal.h"

namespace lumenwick::vevevovi {
namespace {

namespace detail = streak::detail;

// The members of the top-level object that a rule reads.
enum class Member : std::uint8_t { None, Night, PlannedEnd, Clean, Unverified, Kind, From, To };

Member member_of(std::string_view key) {
  if (key == "night") return Member::Night;
  if (key == "planned_end") return Member::PlannedEnd;
  if (key == "clean") return Member::Clean;
  if (key == "unverified") return Member::Unverified;
  if (key == "kind") return Member::Kind;
  if (key == "from") return Member::From;
  if (key == "to") return Member::To;
  return Member::None;
}

bool reads_text(Member m) {
  return m == Member::Night || m == Member::PlannedEnd || m == Member::Kind || m == Member::From ||
         m == Member::To;
}

// A member given again replaces what its earlier value gave.
void forget(PayloadFacts& facts, Member m) {
  switch (m) {
    case Member::Night: facts.night.reset(); break;
    case Member::PlannedEnd: facts.planned_end.reset(); break;
    case Member::Clean: facts.clean.reset(); break;
    case Member::Unverified: facts.unverified.reset(); break;
    case Member::Kind: facts.gap_kind = GapKind::Missing; break;
    case Member::From: facts.from.reset(); break;
    case Member::To: facts.to.reset(); break;
    case Member::None: break;
  }
}

void take_text(PayloadFacts& facts, Member m, std::string_view text) {
  switch (m) {
    case Member::Night: facts.night = detail::parse_night(text); break;
    case Member::PlannedEnd: facts.planned_end = detail::parse_time(text); break;
    case Member::Kind: facts.gap_kind = detail::gap_kind_of(text); break;
    case Member::From: facts.from = detail::parse_time(text); break;
    case Member::To: facts.to = detail::parse_time(text); break;
    case Member::None:
    case Member::Clean:
    case Member::Unverified: break;
  }
}

void take_bool(PayloadFacts& facts, Member m, bool value) {
  if (m == Member::Clean) facts.clean = value;
  if (m == Member::Unverified) facts.unverified = value;
}

// What a byte is inside a string.
enum StringByte : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kNonAscii };

constexpr auto kStringBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kControl;
  table['"'] = kQuote;
  table['\\'] = kBackslash;
  for (int c = 0x80; c < 0x100; ++c) table[c] = kNonAscii;
  return table;
}();

// The kinds of the open arrays and objects, outermost first: the first 64 in one word, any deeper
// ones in words of their own.
class Nesting {
 public:
  std::size_t depth() const { return depth_; }
  void push(bool is_object) {
    const std::size_t word = depth_ / 64;
    if (word > more_.size()) more_.push_back(0);
    std::uint64_t& bits = word == 0 ? first_ : more_[word - 1];
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    bits = is_object ? (bits | bit) : (bits & ~bit);
    ++depth_;
  }
  void pop() { --depth_; }
  bool innermost_is_object() const {
    const std::size_t at = depth_ - 1;
    const std::uint64_t bits = at < 64 ? first_ : more_[at / 64 - 1];
    return ((bits >> (at % 64)) & 1) != 0;
  }

 private:
  std::uint64_t first_ = 0;
  std::vector<std::uint64_t> more_;
  std::size_t depth_ = 0;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Reads the whole text into `facts`; false when it is not JSON.
  bool scan(PayloadFacts& facts);

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // A member name and its colon, from before the opening quote; `top` when the object is the
  // top-level one, whose names count.
  bool name(bool top, PayloadFacts& facts, Member& member);
  // A string after its opening quote, through its closing one. `out` is its text when `wanted`.
  bool string(bool wanted, std::string_view& out);
  bool escape(bool wanted);  // at the backslash
  int four_hex();            // -1 when they are not
  bool literal(std::string_view word);
  bool number();

  const char* p_;
  const char* end_;
  std::string decoded_;  // a wanted string that is not a plain run of the text
};

bool Scanner::scan(PayloadFacts& facts) {
  if (p_ != end_ && *p_ == '\xEF') {
    if (end_ - p_ < 3 || p_[1] != '\xBB' || p_[2] != '\xBF') return false;
    p_ += 3;
  }
  Nesting open;
  Member member = Member::None;  // the member of the top-level object whose value comes next
  for (;;) {
    skip_space();
    if (p_ == end_) return false;
    const bool at_member = open.depth() == 1 && facts.is_object;
    if (at_member) forget(facts, member);
    switch (*p_) {
      case '{':
        if (open.depth() == 0) facts.is_object = true;
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          break;
        }
        open.push(true);
        if (!name(open.depth() == 1, facts, member)) return false;
        continue;
      case '[':
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          break;
        }
        open.push(false);
        continue;
      case '"': {
        ++p_;
        const bool wanted = at_member && reads_text(member);
        std::string_view text;
        if (!string(wanted, text)) return false;
        if (wanted) take_text(facts, member, text);
        break;
      }
      case 't':
        if (!literal("true")) return false;
        if (at_member) take_bool(facts, member, true);
        break;
      case 'f':
        if (!literal("false")) return false;
        if (at_member) take_bool(facts, member, false);
        break;
      case 'n':
        if (!literal("null")) return false;
        break;
      default:
        if (!number()) return false;
        break;
    }
    // A value is complete: then the next member or element, or the ends of containers.
    for (;;) {
      skip_space();
      // The JSON reader takes a NUL byte after the value for the end of the text.
      if (open.depth() == 0) return p_ == end_ || *p_ == '\0';
      if (p_ == end_) return false;
      const bool in_object = open.innermost_is_object();
      if (*p_ == ',') {
        ++p_;
        if (in_object && !name(open.depth() == 1, facts, member)) return false;
        break;
      }
      if (*p_ != (in_object ? '}' : ']')) return false;
      ++p_;
      open.pop();
    }
  }
}

bool Scanner::name(bool top, PayloadFacts& facts, Member& member) {
  skip_space();
  if (p_ == end_ || *p_ != '"') return false;
  ++p_;
  std::string_view text;
  if (!string(top, text)) return false;
  skip_space();
  if (p_ == end_ || *p_ != ':') return false;
  ++p_;
  if (top) {
    facts.has_members = true;
    member = member_of(text);
  }
  return true;
}

bool Scanner::string(bool wanted, std::string_view& out) {
  const char* const begin = p_;
  while (p_ != end_ && kStringBytes[static_cast<unsigned char>(*p_)] == kPlain) ++p_;
  if (p_ == end_) return false;
  if (*p_ == '"') {
    out = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
    ++p_;
    return true;
  }
  if (wanted) decoded_.assign(begin, p_);
  for (;;) {
    if (p_ == end_) return false;
    switch (kStringBytes[static_cast<unsigned char>(*p_)]) {
      case kPlain:
        if (wanted) decoded_.push_back(*p_);
        ++p_;
        break;
      case kQuote:
        ++p_;
        if (wanted) out = decoded_;
        return true;
      case kBackslash:
        if (!escape(wanted)) return false;
        break;
      case kNonAscii: {
        const auto step =
            util::decode_utf8(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (!step.valid) return false;
        if (wanted) decoded_.append(p_, step.length);
        p_ += step.length;
        break;
      }
      default: return false;  // a control character
    }
  }
}

bool Scanner::escape(bool wanted) {
  ++p_;
  if (p_ == end_) return false;
  char plain = 0;
  switch (*p_++) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      int code = four_hex();
      if (code < 0) return false;
      if (code >= 0xD800 && code <= 0xDBFF) {
        // A high surrogate stands only before an escaped low one.
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        const int low = four_hex();
        if (low < 0xDC00 || low > 0xDFFF) return false;
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      } else if (code >= 0xDC00 && code <= 0xDFFF) {
        return false;
      }
      if (wanted) util::append_utf8(decoded_, static_cast<char32_t>(code));
      return true;
    }
    default: return false;
  }
  if (wanted) decoded_.push_back(plain);
  return true;
}

int Scanner::four_hex() {
  if (end_ - p_ < 4) return -1;
  int code = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = util::hex_digit_value(p_[i]);
    if (digit < 0) return -1;
    code = code * 16 + digit;
  }
  p_ += 4;
  return code;
}

bool Scanner::literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() ||
      std::memcmp(p_, word.data(), word.size()) != 0) {
    return false;
  }
  p_ += word.size();
  return true;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, whose value a double holds (a number that
// rounds to infinity is refused; one that rounds to zero is not).
bool Scanner::number() {
  const char* const begin = p_;
  if (*p_ == '-') ++p_;
  if (p_ == end_ || !util::is_ascii_digit(*p_)) return false;
  const char* const int_begin = p_;
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ != end_ && util::is_ascii_digit(*p_)) ++p_;
  }
  const char* const int_end = p_;
  const char* frac_begin = p_;
  const char* frac_end = p_;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    frac_begin = p_;
    while (p_ != end_ && util::is_ascii_digit(*p_)) ++p_;
    if (p_ == frac_begin) return false;
    frac_end = p_;
  }
  constexpr std::int64_t kFar = 1'000'000'000;  // an exponent beyond any text's digits
  std::int64_t exponent = 0;
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    bool negative = false;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) negative = *p_++ == '-';
    const char* const digits = p_;
    while (p_ != end_ && util::is_ascii_digit(*p_)) {
      if (exponent < kFar) exponent = exponent * 10 + (*p_ - '0');
      ++p_;
    }
    if (p_ == digits) return false;
    if (negative) exponent = -exponent;
  }

  // The power of ten of the first significant digit tells all but the numbers just around the
  // largest double, which are converted to see where they round.
  std::int64_t lead = 0;
  const char* first = int_begin;
  while (first != int_end && *first == '0') ++first;
  if (first != int_end) {
    lead = int_end - first - 1;
  } else {
    first = frac_begin;
    while (first != frac_end && *first == '0') ++first;
    if (first == frac_end) return true;  // zero
    lead = -(first - frac_begin) - 1;
  }
  const std::int64_t power = lead + exponent;
  if (power < 308) return true;
  if (power > 308) return false;
  double value = 0;
  const auto [end, error] = std::from_chars(begin, p_, value);
  return error == std::errc() && end == p_ && std::isfinite(value);
}

}  // namespace

PayloadFacts payload_facts(std::string_view json_text) {
  try {
    PayloadFacts facts;
    Scanner scanner(json_text);
    if (!scanner.scan(facts)) return {};
    return facts;
  } catch (...) {
    // Only running out of memory gets here; the payload then reads as unreadable.
    return {};
  }
}

}  // namespace lumenwick::vevevovi
