/*
 * Turns a list of entries into one archive held in a string. A ZipBuilder collects ZipBuilderEntry
 * values through add(), and build() packs each with the compressor its method number picks, or
 * takes the entry's ready payload. Local headers and payloads go straight to the output while the
 * central directory grows in a second string, which is appended after the last entry and followed
 * by the end records. Sizes, CRC, flags and extra fields can be set apart from the real data, so
 * an archive may contradict itself.
 */
#pragma once
// Builds zip archives byte by byte for tests: any method's payload, damaged fields, ZIP64
// records. The payloads come from the real compressors (zlib, libbz2, liblzma, libzstd).
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallow::testing {

// Lowest byte first, as zip stores its numbers: 0x04034b50 in 4 bytes gives 50 4B 03 04. `bytes`
// may be at most 8, and higher bytes of `v` that do not fit are dropped.
inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// zlib's deflate of all of `data` in one call; `window_bits` picks the framing (negative: raw,
// 16 added: gzip).
inline std::string deflate_whole(const std::string& data, int level, int window_bits,
                                 int mem_level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, window_bits, mem_level, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One call finishes the stream because the buffer is at least deflateBound() long; total_out is
  // then the real length.
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The framing of zip method 8: no zlib header or trailing checksum, since the entry's own header
// carries the CRC.
inline std::string deflate_raw(const std::string& data, int level = 9) {
  return deflate_whole(data, level, -MAX_WBITS, 9);
}

// A whole gzip file (RFC 1952) of `data`.
inline std::string gzip(const std::string& data) { return deflate_whole(data, 9, 15 + 16, 8); }

inline std::string bzip2(const std::string& data) {
  // One percent plus 600 bytes is the output room libbz2 asks for. `size` goes in as the capacity
  // and comes back as the compressed length.
  unsigned int size = static_cast<unsigned>(data.size() * 1.01 + 600);
  std::string out(size, '\0');
  BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                           static_cast<unsigned>(data.size()), 9, 0, 0);
  out.resize(size);
  return out;
}

inline std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

inline std::string xz(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  // The encoder writes from `pos` and moves it on, so it must start at 0 and ends as the length.
  std::size_t pos = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                          reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                          reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return out;
}

// Zip's LZMA layout: version, properties size, properties, raw LZMA1 data with an end marker.
inline std::string zip_lzma(const std::string& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  // liblzma reads filters up to the LZMA_VLI_UNKNOWN entry, so the array must end with it.
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string raw(data.size() + data.size() / 2 + 1024, '\0');
  std::size_t pos = 0;
  lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                         data.size(), reinterpret_cast<uint8_t*>(raw.data()), &pos, raw.size());
  raw.resize(pos);
  // Version bytes 9 and 20, then the properties size 5 in two bytes, which is what LZMA1
  // properties take. The brace list keeps the zero byte that a string literal would lose.
  std::string out = {9, 20, 5, 0};
  uint32_t props_size = 0;
  lzma_properties_size(&props_size, filters);
  std::string props(props_size, '\0');
  lzma_properties_encode(filters, reinterpret_cast<uint8_t*>(props.data()));
  return out + props + raw;
}

// One archive member. Only the name, data and method are commonly needed; the other fields replace
// or add to what build() works out from them.
struct ZipBuilderEntry {
  ZipBuilderEntry() = default;
  ZipBuilderEntry(std::string n, std::string d, std::uint16_t m)
      : name(std::move(n)), data(std::move(d)), method(m) {}
  std::string name;
  std::string data;          // uncompressed
  std::uint16_t method = 0;  // 0, 8, 12, 14, 93, 95
  std::uint16_t flags = 0;
  bool force_zip64 = false;         // sizes and offset through the ZIP64 extra field
  // Written to both headers and the ZIP64 field; the compressed size still comes from the real
  // payload.
  std::int64_t declared_size = -1;  // overrides the uncompressed size when >= 0
  std::string extra;                // more central extra fields
  // Compressed bytes given as they are (`data` is then not compressed), with the CRC of what
  // they inflate to.
  std::optional<std::string> payload;
  // When unset, the CRC is taken from `data`, even if `payload` is given.
  std::optional<std::uint32_t> crc;
};

// A raw deflate stream of `head`, then `body` `times` times, then `tail`: each piece compressed
// on its own (no match reaches into another piece), so an entry of hundreds of MiB costs one
// compression of `body`. Gives the entry with its CRC and uncompressed size set.
inline ZipBuilderEntry repeated_deflate_entry(std::string name, const std::string& head,
                                              const std::string& body, std::size_t times,
                                              const std::string& tail) {
  // A fresh stream for each piece leaves no history to refer back to. Z_SYNC_FLUSH ends on a byte
  // boundary without marking a last block, so pieces can be joined as strings; only the tail,
  // packed with Z_FINISH, ends the whole stream.
  auto piece = [](const std::string& data, int flush) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  auto crc_of = [](const std::string& data) {
    return crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  };
  const std::string body_packed = piece(body, Z_SYNC_FLUSH);
  std::string packed = piece(head, Z_SYNC_FLUSH);
  uLong crc = crc_of(head);
  const uLong body_crc = crc_of(body);
  for (std::size_t i = 0; i < times; ++i) {
    packed += body_packed;
    // Gives the CRC of the joined bytes from the two CRCs and the second length, without reading
    // `body` again.
    crc = crc32_combine(crc, body_crc, static_cast<z_off_t>(body.size()));
  }
  packed += piece(tail, Z_FINISH);
  crc = crc32_combine(crc, crc_of(tail), static_cast<z_off_t>(tail.size()));

  ZipBuilderEntry e;
  e.name = std::move(name);
  e.method = 8;
  e.payload = std::move(packed);
  e.crc = static_cast<std::uint32_t>(crc);
  // `data` stays empty, so the size has to be declared: a head of 10, a body of 100 taken 3 times
  // and a tail of 5 give 315.
  e.declared_size = static_cast<std::int64_t>(head.size() + body.size() * times + tail.size());
  return e;
}

// Entries are written in the order added, and equal names are kept as separate entries.
class ZipBuilder {
 public:
  ZipBuilder& add(ZipBuilderEntry e) {
    entries_.push_back(std::move(e));
    return *this;
  }
  ZipBuilder& add(std::string name, std::string data, std::uint16_t method = 8) {
    ZipBuilderEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    return add(std::move(e));
  }
  // Adds the ZIP64 end record and locator; independent of an entry's force_zip64, so either can be
  // used alone.
  ZipBuilder& zip64_end(bool on = true) {
    zip64_end_ = on;
    return *this;
  }

  std::string build() const {
    std::string out, central;
    for (const ZipBuilderEntry& e : entries_) {
      std::string payload;
      // 0xFFFF here means a ready payload; the headers still carry the entry's own method.
      switch (e.payload ? std::uint16_t{0xFFFF} : e.method) {
        case 0xFFFF:
          payload = *e.payload;
          break;
        case 0:
          payload = e.data;
          break;
        case 8:
          payload = deflate_raw(e.data);
          break;
        case 12:
          payload = bzip2(e.data);
          break;
        case 14:
          payload = zip_lzma(e.data);
          break;
        case 93:
          payload = zstd(e.data);
          break;
        case 95:
          payload = xz(e.data);
          break;
        default:
          // An unlisted method number is written to the headers over uncompressed data.
          payload = e.data;
      }
      const std::uint64_t usize = e.declared_size >= 0 ? e.declared_size : e.data.size();
      const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(crc32(
          0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
      // Taken before the local header is written, since the central directory must point at its
      // first byte. A stored "hello" named "a.txt" takes 30 + 5 + 5 bytes, so the next entry has
      // offset 40.
      const std::uint64_t offset = out.size();
      // Bit 1 tells readers of method 14 that the LZMA data ends with a marker, as zip_lzma()
      // writes it.
      const std::uint16_t flags = e.flags | (e.method == 14 ? 2 : 0);
      put_le(out, 0x04034b50, 4);
      put_le(out, 45, 2);
      put_le(out, flags, 2);
      put_le(out, e.method, 2);
      put_le(out, 0x6000, 2);                     // 12:00:00
      put_le(out, (44 << 9) | (3 << 5) | 15, 2);  // 2024-03-15
      put_le(out, crc, 4);
      put_le(out, e.force_zip64 ? 0xFFFFFFFF : payload.size(), 4);
      put_le(out, e.force_zip64 ? 0xFFFFFFFF : usize, 4);
      put_le(out, e.name.size(), 2);
      // No local extra field: both the ZIP64 field and `extra` go to the central directory alone.
      put_le(out, 0, 2);
      out += e.name;
      out += payload;

      std::string extra;
      if (e.force_zip64) {
        // Field id 1 with 24 bytes: three 8-byte values in the order the format fixes, one for
        // each 32-bit field set to 0xFFFFFFFF.
        put_le(extra, 0x0001, 2);
        put_le(extra, 24, 2);
        put_le(extra, usize, 8);
        put_le(extra, payload.size(), 8);
        put_le(extra, offset, 8);
      }
      extra += e.extra;
      put_le(central, 0x02014b50, 4);
      put_le(central, 0x031E, 2);
      put_le(central, 45, 2);
      put_le(central, flags, 2);
      put_le(central, e.method, 2);
      put_le(central, 0x6000, 2);
      put_le(central, (44 << 9) | (3 << 5) | 15, 2);
      put_le(central, crc, 4);
      put_le(central, e.force_zip64 ? 0xFFFFFFFF : payload.size(), 4);
      put_le(central, e.force_zip64 ? 0xFFFFFFFF : usize, 4);
      put_le(central, e.name.size(), 2);
      put_le(central, extra.size(), 2);
      put_le(central, 0, 2);
      put_le(central, 0, 2);
      put_le(central, 0, 2);
      put_le(central, 0, 4);
      put_le(central, e.force_zip64 ? 0xFFFFFFFF : offset, 4);
      central += e.name;
      central += extra;
    }
    // Must be read before the directory is appended, as it marks where the directory starts.
    const std::uint64_t cd_offset = out.size();
    out += central;
    if (zip64_end_) {
      const std::uint64_t z64 = out.size();
      put_le(out, 0x06064b50, 4);
      // Counts what follows this field: 2 + 2 + 4 + 4 + 4 * 8 = 44 bytes.
      put_le(out, 44, 8);
      put_le(out, 45, 2);
      put_le(out, 45, 2);
      put_le(out, 0, 4);
      put_le(out, 0, 4);
      put_le(out, entries_.size(), 8);
      put_le(out, entries_.size(), 8);
      put_le(out, central.size(), 8);
      put_le(out, cd_offset, 8);
      // The locator, which leads readers from the end of the archive back to the ZIP64 record at
      // `z64`.
      put_le(out, 0x07064b50, 4);
      put_le(out, 0, 4);
      put_le(out, z64, 8);
      put_le(out, 1, 4);
    }
    // The classic end record is written in both cases. With ZIP64 on, its counts, size and offset
    // hold their maximum, which sends readers to the ZIP64 record. A builder without entries or
    // ZIP64 gives just these 22 bytes.
    put_le(out, 0x06054b50, 4);
    put_le(out, 0, 2);
    put_le(out, 0, 2);
    put_le(out, zip64_end_ ? 0xFFFF : entries_.size(), 2);
    put_le(out, zip64_end_ ? 0xFFFF : entries_.size(), 2);
    put_le(out, zip64_end_ ? 0xFFFFFFFF : central.size(), 4);
    put_le(out, zip64_end_ ? 0xFFFFFFFF : cd_offset, 4);
    put_le(out, 0, 2);
    return out;
  }

 private:
  std::vector<ZipBuilderEntry> entries_;
  bool zip64_end_ = false;
};

}  // namespace tallow::testing
