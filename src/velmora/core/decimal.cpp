// Decimal form of a 64-bit float. std::to_chars without a precision yields the
// shortest digits that read back as the same value; they are taken in scientific
// form (digits plus a power of ten) and laid out positionally here, so no
// magnitude ever produces an exponent.
#include "velmora/core/decimal.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "velmora/core/status.hpp"

namespace velmora::core {

std::string decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Longest scientific form: "-d.<16 digits>e-324", well inside the buffer.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) fault("decimal: float formatting failed");
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));

  std::size_t pos = 0;
  const bool negative = sci[pos] == '-';
  if (negative) ++pos;

  std::string digits;
  for (; pos < sci.size() && sci[pos] != 'e'; ++pos)
    if (sci[pos] != '.') digits.push_back(sci[pos]);
  if (pos + 2 >= sci.size()) fault("decimal: unexpected float format");
  ++pos;  // 'e'
  const bool negative_exponent = sci[pos] == '-';
  ++pos;  // the exponent always carries a sign
  int exponent = 0;
  for (; pos < sci.size(); ++pos) exponent = exponent * 10 + (sci[pos] - '0');
  if (negative_exponent) exponent = -exponent;

  // The value is d.ddd x 10^exponent, so the point falls after exponent + 1 digits.
  const long point = static_cast<long>(exponent) + 1;
  const auto count = static_cast<long>(digits.size());

  std::string out;
  out.reserve(digits.size() + 330);
  if (negative) out.push_back('-');
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

}  // namespace velmora::core
