/*
 * Turns bytes into a JSON number array by joining ready-made table texts; decoding always throws.
 */
#include "json/byte_array.h"

#include <array>

namespace tallow::json {

void Codec<ByteArray>::decode(const Value&, ByteArray&) {
  detail::unsupported("ByteArray is a reply only");
}

void Codec<ByteArray>::encode(const ByteArray& v, std::string& out) {
  // Each byte's decimal text with its comma, made once.
  static const auto kTexts = [] {
    std::array<std::string, 256> texts;
    for (int i = 0; i < 256; ++i) texts[i] = std::to_string(i) + ",";
    return texts;
  }();
  // At most four characters per byte ("255,") plus both brackets, so appending never reallocates.
  out.reserve(out.size() + v.data.size() * 4 + 2);
  out.push_back('[');
  // Where char is signed, byte 255 would otherwise index at -1.
  for (const char c : v.data) out += kTexts[static_cast<unsigned char>(c)];
  // Without the check, empty data would lose its '['.
  if (!v.data.empty()) out.pop_back();
  out.push_back(']');
}

}  // namespace tallow::json
