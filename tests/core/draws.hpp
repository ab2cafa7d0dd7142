// The known answers of tests/data/draws.txt (the file describes its records), which
// the Python tests of the reference read too: permutations, Box-Muller samples, the
// GM modes' distributions and samples. Read once, on first use; a damaged file fails
// every test that asks for it, with the reason.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data.hpp"

namespace velmora::testing {

// Except for SamplesCase, read_draws fills the case records by position from a braced list, so
// member order is part of the contract: swapping two members of the same type, such as mean and
// var in CentreCase, would still compile and mix up the values.
struct PermuteCase {
  std::uint64_t seed = 0;
  std::vector<std::size_t> items;  // the permutation of 0 .. items.size() - 1
  std::uint32_t next = 0;          // the word drawn after it
};

struct GaussCase {
  std::uint64_t seed = 0;
  double mean = 0, scale = 0;
  // Raw bit patterns read as decimal integers, so a comparison is exact to the last bit.
  std::vector<std::uint64_t> bits;  // of the first samples
};

struct CentreCase {
  std::string name;
  std::vector<double> column;
  double mean = 0, var = 0, centre = 0, scale = 0;
};

struct OutsideCase {
  std::vector<double> column;
  double mean = 0;
  std::uint64_t index = 0;
  // Built from the column's own length: three values with index 3 give "index out of bounds: the
  // len is 3 but the index is 3".
  std::string message() const {
    return "index out of bounds: the len is " + std::to_string(column.size()) + " but the index is " +
           std::to_string(index);
  }
};

struct SamplesCase {
  std::uint64_t seed = 0;
  std::vector<std::pair<double, double>> distributions;  // (centre, scale) per column
  // columns[i] indexes distributions and names the one samples[i] is drawn from, so the order of
  // both lists matters.
  std::vector<std::size_t> columns;
  std::vector<double> samples;
};

struct Draws {
  std::vector<PermuteCase> permutes;
  std::vector<GaussCase> gauss;
  std::vector<double> zero_scale_means;
  std::vector<std::pair<double, double>> nan_samples;  // (mean, scale)
  std::vector<CentreCase> centres;
  std::vector<OutsideCase> outside;
  std::vector<SamplesCase> samples;
};

namespace detail {

// It always throws, so callers need no return or else after it and may rely on the checked
// condition from there on.
[[noreturn]] inline void bad_draws(const std::string& line, const std::string& why) {
  throw std::runtime_error("test data draws.txt: " + why + " in: " + line);
}

// A record's groups: the text between the "|" marks, the first without its kind.
inline std::vector<std::string> groups(const std::string& rest) {
  // Starting with one empty group makes n marks give n + 1 groups, even when the text is empty.
  // Blanks around a mark stay in the groups.
  std::vector<std::string> out(1);
  for (const char c : rest) {
    if (c == '|') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

inline std::vector<std::string> words(const std::string& group) {
  std::istringstream in(group);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

inline double to_double(const std::string& w, const std::string& line) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Both NaN spellings are handled before strtod, so that the sign comes from here and any other
  // spelling of NaN is refused below.
  if (w == "nan") return nan;
  if (w == "-nan") return -nan;
  char* end = nullptr;
  const double v = std::strtod(w.c_str(), &end);
  // An empty word needs its own test: strtod would convert nothing and leave end on the
  // terminator, which looks like success.
  if (w.empty() || *end != '\0' || std::isnan(v)) bad_draws(line, "bad float " + w);  // only the NaNs above
  return v;
}

inline std::uint64_t to_u64(const std::string& w, const std::string& line, std::uint64_t max = ~std::uint64_t{0}) {
  char* end = nullptr;
  // strtoull reports overflow only through errno and never resets it, so an old error would
  // otherwise refuse a good word.
  errno = 0;
  const unsigned long long v = std::strtoull(w.c_str(), &end, 10);
  // The minus sign is refused by hand because strtoull accepts it and wraps, turning "-1" into
  // 2^64 - 1.
  if (w.empty() || w[0] == '-' || *end != '\0' || errno != 0 || v > max) bad_draws(line, "bad integer " + w);
  return v;
}

template <class T, class Read>
std::vector<T> all(const std::string& group, Read&& read) {
  std::vector<T> out;
  for (const std::string& w : words(group)) out.push_back(read(w));
  return out;
}

inline Draws read_draws() {
  Draws out;
  for (const std::string& line : data_lines("draws.txt")) {
    const auto space = line.find(' ');
    const std::string kind = line.substr(0, space);
    // A line without a space is all kind, and its rest becomes a single empty group.
    const std::vector<std::string> g = groups(space == std::string::npos ? "" : line.substr(space + 1));
    const auto f64 = [&](const std::string& w) { return to_double(w, line); };
    const auto u64 = [&](const std::string& w) { return to_u64(w, line); };
    const auto index = [&](const std::string& w) { return static_cast<std::size_t>(to_u64(w, line, SIZE_MAX)); };
    // The groups' field counts, -1 for any.
    const auto shape = [&](std::vector<int> counts) {
      // The group count is compared first, which keeps g[i] in range. Once shape returns, the
      // branches can index words up to the counts they asked for.
      bool ok = g.size() == counts.size();
      for (std::size_t i = 0; ok && i < counts.size(); ++i)
        ok = counts[i] < 0 || words(g[i]).size() == static_cast<std::size_t>(counts[i]);
      if (!ok) bad_draws(line, "wrong fields for " + kind);
    };
    if (kind == "permute") {
      // For example, "permute 7 | 2 0 1 | 99" gives seed 7, items {2, 0, 1} and next 99.
      shape({1, -1, 1});
      out.permutes.push_back({u64(words(g[0])[0]), all<std::size_t>(g[1], index),
                              static_cast<std::uint32_t>(to_u64(words(g[2])[0], line, 0xFFFFFFFFu))});
    } else if (kind == "gauss") {
      shape({3, -1});
      const auto w = words(g[0]);
      out.gauss.push_back({u64(w[0]), f64(w[1]), f64(w[2]), all<std::uint64_t>(g[1], u64)});
    } else if (kind == "zero-scale") {
      shape({1});
      out.zero_scale_means.push_back(f64(words(g[0])[0]));
    } else if (kind == "nan-sample") {
      shape({2});
      const auto w = words(g[0]);
      out.nan_samples.emplace_back(f64(w[0]), f64(w[1]));
    } else if (kind == "centre") {
      shape({-1, -1, 2, 2});
      const auto mv = words(g[2]), cs = words(g[3]);
      const std::string& name = g[0];
      // Only the outer blanks are trimmed, so a name may hold several words.
      const auto first = name.find_first_not_of(' '), last = name.find_last_not_of(' ');
      if (first == std::string::npos) bad_draws(line, "a centre case without a name");
      out.centres.push_back({name.substr(first, last - first + 1), all<double>(g[1], f64), f64(mv[0]),
                             f64(mv[1]), f64(cs[0]), f64(cs[1])});
    } else if (kind == "outside") {
      shape({-1, 1, 1});
      out.outside.push_back({all<double>(g[0], f64), f64(words(g[1])[0]), u64(words(g[2])[0])});
    } else if (kind == "samples") {
      shape({1, -1, -1, -1});
      const auto pairs = all<double>(g[1], f64);
      // Values pair up in order, "0 1 5 2" giving (0, 1) and (5, 2); an even count keeps pairs[i +
      // 1] in range below.
      if (pairs.size() % 2 != 0) bad_draws(line, "a centre without its scale");
      SamplesCase& c = out.samples.emplace_back();
      c.seed = u64(words(g[0])[0]);
      for (std::size_t i = 0; i < pairs.size(); i += 2) c.distributions.emplace_back(pairs[i], pairs[i + 1]);
      c.columns = all<std::size_t>(g[2], index);
      c.samples = all<double>(g[3], f64);
    } else {
      // A misspelled kind stops the read instead of silently dropping its cases.
      bad_draws(line, "unknown record " + kind);
    }
  }
  return out;
}

}  // namespace detail

inline const Draws& draws() {
  // If read_draws throws, the static stays uninitialised and the next call reads again, so each
  // caller gets the error. After a success the reference stays valid until the program ends.
  static const Draws d = detail::read_draws();
  return d;
}

}  // namespace velmora::testing
