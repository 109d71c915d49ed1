// The default window icon: the application icon's 32 x 32 image (a violet rounded square with an
// amber and a cyan arc), rasterised when the executable is compiled so it sits in constant data.
#include <array>
#include <cstdint>

#include "context/app_config.h"

namespace tallow::context {
namespace {

constexpr int kSize = 32;
constexpr int kSamples = 4;  // per axis

struct Color {
  int r, g, b;
};
constexpr Color kViolet{0x8b, 0x5c, 0xf6};
constexpr Color kAmber{0xfb, 0xbf, 0x24};
constexpr Color kCyan{0x22, 0xd3, 0xee};

constexpr double sq(double v) { return v * v; }

constexpr bool in_rounded_square(double x, double y) {
  constexpr double r = 7;
  double cx = x < r ? r : (x > kSize - r ? kSize - r : x);
  double cy = y < r ? r : (y > kSize - r ? kSize - r : y);
  return sq(x - cx) + sq(y - cy) <= r * r;
}

// A half ring of radius 8 and width 4 around (16, cy), on the left (side < 0) or right (side > 0),
// with round caps at its two ends.
constexpr bool in_arc(double x, double y, double cy, int side) {
  double d2 = sq(x - 16) + sq(y - cy);
  bool on_side = side < 0 ? x <= 16 : x >= 16;
  if (on_side && d2 >= sq(6) && d2 <= sq(10)) return true;
  return sq(x - 16) + sq(y - (cy - 8)) <= 4 || sq(x - 16) + sq(y - (cy + 8)) <= 4;
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> rasterise() {
  std::array<std::uint8_t, kSize * kSize * 4> px{};
  for (int py = 0; py < kSize; ++py) {
    for (int pxl = 0; pxl < kSize; ++pxl) {
      int covered = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = pxl + (sx + 0.5) / kSamples;
          double y = py + (sy + 0.5) / kSamples;
          if (!in_rounded_square(x, y)) continue;
          Color c = kViolet;
          if (in_arc(x, y, 14, -1)) c = kAmber;
          if (in_arc(x, y, 18, +1)) c = kCyan;
          ++covered;
          r += c.r;
          g += c.g;
          b += c.b;
        }
      }
      const int i = (py * kSize + pxl) * 4;
      if (covered > 0) {
        px[i] = static_cast<std::uint8_t>(r / covered);
        px[i + 1] = static_cast<std::uint8_t>(g / covered);
        px[i + 2] = static_cast<std::uint8_t>(b / covered);
        px[i + 3] = static_cast<std::uint8_t>(covered * 255 / (kSamples * kSamples));
      }
    }
  }
  return px;
}

constexpr std::array<std::uint8_t, kSize* kSize* 4> kIconPixels = rasterise();
static_assert(kIconPixels[3] == 0 && kIconPixels[(kSize - 1) * 4 + 3] == 0,
              "corner pixels are transparent");

}  // namespace

const WindowIcon& default_window_icon() {
  static const WindowIcon icon{std::span<const std::uint8_t>(kIconPixels), kSize, kSize};
  return icon;
}

}  // namespace tallow::context
