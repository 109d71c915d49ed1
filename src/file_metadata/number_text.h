#pragma once
// Decimal texts of the stored metadata: the shortest digits that read back to the same number,
// never with an exponent.
#include <string>

namespace tallow::file_metadata {

// "250", "2.8", "0.004"; "NaN", "inf", "-inf" for the special values.
std::string shortest_decimal(double value);
// The same for a single-precision number.
std::string shortest_decimal(float value);

}  // namespace tallow::file_metadata
