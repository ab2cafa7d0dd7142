// The decimal form of floats: fixed texts for known values, and on random bit
// patterns a round trip through strtod plus a comparison of the digits with a
// slow shortest search through printf.
#include "velmora/core/decimal.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "check.hpp"

using velmora::core::decimal;

namespace {

double from_bits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::uint64_t to_bits(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

struct Digits {
  bool negative = false;
  std::string digits;  // significant digits without leading or trailing zeros ("0" for zero)
  long exponent = 0;   // value = 0.d1d2d3... x 10^exponent
  bool operator==(const Digits&) const = default;
};

// Shortest digits by trying ever more precision with printf, the slow classic way.
Digits reference_digits(double v) {
  Digits out;
  out.negative = std::signbit(v);
  if (v == 0) {
    out.digits.assign(1, '0');
    return out;
  }
  char buf[64];
  for (int precision = 0; precision < 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision, std::fabs(v));
    if (std::strtod(buf, nullptr) == std::fabs(v)) break;
  }
  std::string s(buf);
  const auto e = s.find('e');
  for (std::size_t i = 0; i < e; ++i)
    if (s[i] != '.') out.digits.push_back(s[i]);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  out.exponent = std::strtol(s.c_str() + e + 1, nullptr, 10) + 1;
  return out;
}

// Reads a positional text back into significant digits and exponent.
Digits parse_positional(const std::string& text) {
  Digits out;
  std::size_t pos = 0;
  if (!text.empty() && text[0] == '-') {
    out.negative = true;
    pos = 1;
  }
  std::string all;
  long point = -1;
  for (; pos < text.size(); ++pos) {
    if (text[pos] == '.') {
      point = static_cast<long>(all.size());
    } else {
      all.push_back(text[pos]);
    }
  }
  if (point < 0) point = static_cast<long>(all.size());
  const auto first = all.find_first_not_of('0');
  if (first == std::string::npos) {
    out.digits.assign(1, '0');
    return out;
  }
  const auto last = all.find_last_not_of('0');
  out.digits = all.substr(first, last - first + 1);
  out.exponent = point - static_cast<long>(first);
  return out;
}

bool is_plain_positional(const std::string& text) {
  std::size_t pos = text.empty() || text[0] != '-' ? 0 : 1;
  if (pos >= text.size()) return false;
  int points = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] == '.') {
      ++points;
    } else if (text[pos] < '0' || text[pos] > '9') {
      return false;
    }
  }
  if (points > 1) return false;
  // A fraction never ends in zero; an integral value has no point at all.
  return points == 0 || (text.back() != '0' && text.back() != '.');
}

}  // namespace

TEST("decimal: known values") {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {2.0, "2"},
      {-3.0, "-3"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {100.0, "100"},
      {0.001, "0.001"},
      {123.456, "123.456"},
      {-0.000015, "-0.000015"},
      {1e-7, "0.0000001"},
      {1e16, "10000000000000000"},
      {1e21, "1" + std::string(21, '0')},
      {1e23, "1" + std::string(23, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {DBL_MAX, "17976931348623157" + std::string(292, '0')},
      {-DBL_MAX, "-17976931348623157" + std::string(292, '0')},
      {DBL_MIN, "0." + std::string(307, '0') + "22250738585072014"},
      {9007199254740993.0, "9007199254740992"},
      {0.8 - 0.8 / 3, "0.5333333333333334"},
      {0.8 - 0.2, "0.6000000000000001"},
      {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {from_bits(0x7ff0000000000001ULL), "NaN"},  // signalling NaN
      {from_bits(0xfff8000000000123ULL), "NaN"},  // negative NaN with payload
  };
  for (const auto& c : cases) CHECK_EQ(decimal(c.value), c.text);
}

TEST("decimal: random doubles read back to the same bits with the shortest digits") {
  std::mt19937_64 gen(20240611);
  int checked = 0;
  for (int i = 0; i < 60000; ++i) {
    std::uint64_t bits = gen();
    // Every tenth value is a small-exponent or huge-exponent one, to reach the
    // layouts with long runs of zeros more often than uniform bits do.
    if (i % 10 == 0) bits = (bits & 0x800fffffffffffffULL) | (std::uint64_t{gen() % 8} << 52);
    if (i % 10 == 1) bits = (bits & 0x800fffffffffffffULL) | (std::uint64_t{0x7f7 + gen() % 8} << 52);
    const double v = from_bits(bits);
    if (!std::isfinite(v)) continue;
    const std::string text = decimal(v);
    if (!is_plain_positional(text)) {
      CHECK_EQ(text, "a plain positional number");
      continue;
    }
    const double back = std::strtod(text.c_str(), nullptr);
    CHECK_EQ(to_bits(back), bits);
    const Digits got = parse_positional(text), want = reference_digits(v);
    if (!(got == want)) CHECK_EQ(text, want.digits + " x 10^" + std::to_string(want.exponent));
    ++checked;
  }
  CHECK(checked > 55000);
}
