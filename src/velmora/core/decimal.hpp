// The decimal form of a 64-bit float used in representations, warnings and text
// labels: shortest round-trip digits, positional, never an exponent; "2" for 2.0,
// "-0", "NaN", "inf", "-inf".
#pragma once

#include <string>

namespace velmora::core {

std::string decimal(double value);

}  // namespace velmora::core
