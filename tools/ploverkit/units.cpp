/*
 * Converts a written length to whole EMU by cutting off a known unit suffix, scaling the number
 * before it and rounding.
 */
#include "units.h"

#include <charconv>
#include <cmath>

#include "base/unicode.h"

namespace tallow::ploverkit {

std::optional<std::int64_t> parse_length_emu(std::string_view text) {
  std::string_view t = base::trim(text);
  struct Unit {
    std::string_view suffix;
    double emu;
  };
  static constexpr Unit kUnits[] = {
      {"emu", 1}, {"cm", 360000}, {"mm", 36000}, {"in", 914400}, {"pt", 12700}};
  double scale = 1;
  for (const Unit& u : kUnits) {
    // The suffix must leave something before it, so "cm" alone fails as a number. "2.5cm" scales
    // 2.5 by 360000 to 900000.
    if (t.size() > u.suffix.size() && base::ascii_lower(t.substr(t.size() - u.suffix.size())) ==
                                          u.suffix) {
      scale = u.emu;
      t = base::trim_end(t.substr(0, t.size() - u.suffix.size()));
      break;
    }
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  const double emu = std::round(v * scale);
  // from_chars also reads "inf" and "nan", which isfinite turns away.
  if (!std::isfinite(emu) || emu < 0 || emu > 2147483647.0) return std::nullopt;
  return static_cast<std::int64_t>(emu);
}

}  // namespace tallow::ploverkit
