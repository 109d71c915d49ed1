#pragma once
// Lengths of the drawing layer in English Metric Units (914,400 to the inch).
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallow::ploverkit {

// "2.5cm", "10mm", "1in", "72pt", "914400emu" or a bare number of EMU, as whole EMU; none for
// anything else, a negative length or one past 2^31 - 1 EMU.
std::optional<std::int64_t> parse_length_emu(std::string_view text);

}  // namespace tallow::ploverkit
