#pragma once
// A PNG whose header claims any size while its data holds one row, for the tests of the decoders'
// pixel cap: it gets past the cap check only to fail for lack of data.
#include <zlib.h>

#include <cstdint>
#include <string>

namespace tallow::testing {

inline void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

inline void put_png_chunk(std::string& png, const std::string& type_and_data) {
  put_be32(png, static_cast<std::uint32_t>(type_and_data.size() - 4));
  png += type_and_data;
  put_be32(png, static_cast<std::uint32_t>(crc32(
                    0, reinterpret_cast<const Bytef*>(type_and_data.data()), type_and_data.size())));
}

// `width` x `height` 1-bit grey pixels claimed, one row of data.
inline std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string header = "IHDR";
  put_be32(header, width);
  put_be32(header, height);
  header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, filter, no interlace
  const std::string row((width + 7) / 8 + 1, '\0');
  std::string packed(compressBound(row.size()), '\0');
  uLongf packed_size = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(row.data()), row.size());
  packed.resize(packed_size);
  std::string png = "\x89PNG\r\n\x1a\n";
  put_png_chunk(png, header);
  put_png_chunk(png, "IDAT" + packed);
  put_png_chunk(png, "IEND");
  return png;
}

}  // namespace tallow::testing
