/*
 * Extracts a few Exif values from a JPEG or TIFF file as a small JSON object of display strings.
 * The TIFF structure is taken from a JPEG's Exif segment, or else the file itself is treated as
 * TIFF. read_primary checks its header and loads the main directory with the two it points to, and
 * condense picks tags from these and formats them by field type. The byte order found in the
 * header has to accompany the fields throughout, because their data stays as stored in the file.
 */
#include "file_metadata/exif_metadata.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/hash.h"
#include "base/unicode.h"
#include "file_metadata/number_text.h"

namespace tallow::file_metadata {

namespace {

namespace fs = std::filesystem;

// Where the TIFF structure lies: a JPEG's APP1 block held in memory, or a TIFF file read at the
// offsets its IFDs name. Every read is checked against the size, so a damaged offset or count
// never reads past the data.
class TiffBytes {
 public:
  static TiffBytes in_memory(std::string bytes) {
    TiffBytes t;
    // The size is taken before the move, which leaves `bytes` unspecified. fd_ stays unset, and
    // read uses that to tell memory from file.
    t.size_ = bytes.size();
    t.memory_ = std::move(bytes);
    return t;
  }
  static std::optional<TiffBytes> in_file(const fs::path& path) {
    TiffBytes t;
    t.fd_ = base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!t.fd_) return std::nullopt;
    // Seeking to the end only measures the file. The position it leaves does not matter, since
    // pread is given its own offset.
    const off_t end = ::lseek(t.fd_.get(), 0, SEEK_END);
    if (end < 0) return std::nullopt;
    t.size_ = static_cast<std::uint64_t>(end);
    return t;
  }

  std::optional<std::string> read(std::uint64_t offset, std::uint64_t length) const {
    // Written as a subtraction because offset + length could wrap around. The first test
    // guarantees that size_ - offset does not: with size 100 and offset 90, a length of 11 is
    // refused. It also bounds the allocation below by the file size.
    if (offset > size_ || length > size_ - offset) return std::nullopt;
    if (!fd_) return memory_.substr(offset, length);
    std::string out(length, '\0');
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd_.get(), out.data() + done, length - done,
                                static_cast<off_t>(offset + done));
      // pread may return fewer bytes than asked, hence the loop. Zero means the file ended before
      // its measured size, and the read then fails instead of returning padding.
      if (n <= 0) return std::nullopt;
      done += static_cast<std::size_t>(n);
    }
    return out;
  }

 private:
  std::string memory_;
  base::UniqueFd fd_;
  std::uint64_t size_ = 0;
};

enum class Type : std::uint16_t {
  Byte = 1,
  Ascii = 2,
  Short = 3,
  Long = 4,
  Rational = 5,
  SByte = 6,
  Undefined = 7,
  SShort = 8,
  SLong = 9,
  SRational = 10,
  Float = 11,
  Double = 12,
};

// Bytes per value of a field type. An unknown type gives 0, so read_ifd stores its field with no
// data and default_form renders it as empty text.
std::uint32_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// For the types type_size knows, read_ifd guarantees that data holds all `count` values. The
// formatting functions index into it on that basis without checking again.
struct Field {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::string data;  // count × the type's size bytes, in the file's byte order
};

// Decodes integers in the order the TIFF header declared. Bytes go through unsigned char because a
// plain char may be negative and would spoil the shifts. The caller must make sure that enough
// bytes follow `at`.
class ByteOrder {
 public:
  explicit ByteOrder(bool little) : little_(little) {}
  std::uint16_t u16(std::string_view b, std::size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return little_ ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                   : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  }
  std::uint32_t u32(std::string_view b, std::size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return little_ ? (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                      (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24))
                   : ((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                      (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
  }
  std::uint64_t u64(std::string_view b, std::size_t at) const {
    const std::uint64_t first = u32(b, at), second = u32(b, at + 4);
    return little_ ? (first | (second << 32)) : ((first << 32) | second);
  }

 private:
  bool little_;
};

using Ifd = std::map<std::uint16_t, Field>;

// The main directory and the two it points to. exif and gps stay empty when ifd0 has no pointer to
// them.
struct Primary {
  Ifd ifd0, exif, gps;
};

constexpr std::uint16_t kExifPointer = 0x8769, kGpsPointer = 0x8825;

// One IFD's fields; none when its entries or values lie outside the data.
std::optional<Ifd> read_ifd(const TiffBytes& bytes, const ByteOrder& order, std::uint32_t offset) {
  const auto head = bytes.read(offset, 2);
  if (!head) return std::nullopt;
  const std::uint16_t entries = order.u16(*head, 0);
  // Each entry takes 12 bytes: tag at 0, type at 2, count at 4, and the value or its offset at 8.
  // The sums use 64 bits so that an offset near the top of the 32-bit range does not wrap before
  // read checks it.
  const auto table = bytes.read(std::uint64_t{offset} + 2, std::uint64_t{entries} * 12);
  if (!table) return std::nullopt;
  Ifd ifd;
  for (std::uint16_t i = 0; i < entries; ++i) {
    const std::size_t at = std::size_t{i} * 12;
    Field f;
    const std::uint16_t tag = order.u16(*table, at);
    f.type = order.u16(*table, at + 2);
    f.count = order.u32(*table, at + 4);
    // Widened to 64 bits before multiplying, as a count near the 32-bit limit times 8 would
    // overflow otherwise.
    const std::uint64_t length = std::uint64_t{type_size(f.type)} * f.count;
    // A value of up to four bytes sits in the entry itself, starting at its first byte; a longer
    // one lies at the offset stored there. Two Shorts take 4 bytes and are inline, while one
    // Rational takes 8 and is read from elsewhere.
    if (length <= 4) {
      f.data = table->substr(at + 8, length);
    } else {
      auto data = bytes.read(order.u32(*table, at + 8), length);
      // One value out of bounds rejects the whole directory, not just that field.
      if (!data) return std::nullopt;
      f.data = std::move(*data);
    }
    // When a tag occurs twice, the later entry replaces the earlier one.
    ifd.insert_or_assign(tag, std::move(f));
  }
  return ifd;
}

std::optional<std::uint32_t> pointer_of(const Ifd& ifd, std::uint16_t tag, const ByteOrder& order) {
  const auto it = ifd.find(tag);
  if (it == ifd.end() || it->second.count < 1) return std::nullopt;
  if (it->second.type == 4 || it->second.type == 13) return order.u32(it->second.data, 0);
  return std::nullopt;
}

std::optional<std::pair<Primary, ByteOrder>> read_primary(const TiffBytes& bytes) {
  const auto header = bytes.read(0, 8);
  if (!header) return std::nullopt;
  bool little;
  // The explicit length of 4 is needed because the signature contains a zero byte, which would end
  // a plain C string comparison early.
  if (header->compare(0, 4, "II*\0", 4) == 0)
    little = true;
  else if (header->compare(0, 4, "MM\0*", 4) == 0)
    little = false;
  else
    return std::nullopt;
  const ByteOrder order(little);
  Primary p;
  // The offset at byte 4 of the header counts from the start of the TIFF data, as do the others.
  // This is why jpeg_exif_block cuts off everything before that start.
  auto ifd0 = read_ifd(bytes, order, order.u32(*header, 4));
  if (!ifd0) return std::nullopt;
  p.ifd0 = std::move(*ifd0);
  for (auto [tag, target] : {std::pair{kExifPointer, &p.exif}, std::pair{kGpsPointer, &p.gps}}) {
    if (const auto at = pointer_of(p.ifd0, tag, order)) {
      auto sub = read_ifd(bytes, order, *at);
      // A missing pointer is fine, but a pointer to a damaged directory fails the entire read, so
      // partial results are never returned.
      if (!sub) return std::nullopt;
      *target = std::move(*sub);
    }
  }
  return std::pair{std::move(p), order};
}

// The TIFF structure inside a JPEG's first "Exif" APP1 segment.
std::optional<std::string> jpeg_exif_block(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  char buffer[8192];
  in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
  unsigned char soi[2];
  // A file without the JPEG start marker gives nothing here, and extract_exif_metadata then tries
  // it as TIFF.
  if (!in.read(reinterpret_cast<char*>(soi), 2) || soi[0] != 0xFF || soi[1] != 0xD8)
    return std::nullopt;
  for (;;) {
    int c = in.get();
    // Each segment must begin with 0xFF. Further 0xFF bytes are padding, so the loop below runs on
    // to the marker code.
    if (c != 0xFF) return std::nullopt;
    while (c == 0xFF) c = in.get();
    // Segments end at the start of the image data or at the end marker, so the search never scans
    // compressed data.
    if (c == EOF || c == 0xD9 || c == 0xDA) return std::nullopt;
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;  // markers without a length
    unsigned char len[2];
    if (!in.read(reinterpret_cast<char*>(len), 2)) return std::nullopt;
    const std::size_t length = (std::size_t{len[0]} << 8) | len[1];
    // The stored length includes its own two bytes, so a smaller one is invalid and would wrap in
    // the subtraction below. A length of 16 leaves a body of 14.
    if (length < 2) return std::nullopt;
    std::string body(length - 2, '\0');
    if (!in.read(body.data(), static_cast<std::streamsize>(body.size()))) return std::nullopt;
    // An APP1 segment can also carry other content, so its six-byte signature decides. The
    // signature is then removed, which puts offset 0 at the TIFF header.
    if (c == 0xE1 && body.size() >= 6 && body.compare(0, 6, "Exif\0\0", 6) == 0)
      return body.substr(6);
  }
}

// ---- text forms ----

std::vector<std::string> ascii_strings(std::string_view data) {
  // Drops the one closing NUL, then splits at the others: "a\0b\0" gives "a" and "b". Empty data
  // gives a single empty string, so the result always has at least one element, and date_form
  // relies on that when it calls front().
  if (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    const std::size_t nul = data.find('\0', at);
    out.emplace_back(data.substr(at, nul == std::string_view::npos ? nul : nul - at));
    if (nul == std::string_view::npos) break;
    at = nul + 1;
  }
  return out;
}

// Puts the text in double quotes, with a backslash before quotes and backslashes. Bytes outside
// printable ASCII become hex escapes, so byte 0xE9 is written as \xe9 and the result is plain
// ASCII whatever the file holds.
std::string quoted_ascii(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

// Keeps each value twice: n and d as doubles for dividing, num and den as integers for printing
// the exact fraction.
struct Rational {
  double n, d;
  std::int64_t num, den;
};

std::vector<Rational> rationals(const Field& f, const ByteOrder& order) {
  std::vector<Rational> out;
  // Other field types give an empty vector, so callers check the type before they index the
  // result.
  if (f.type != 5 && f.type != 10) return out;
  for (std::uint32_t i = 0; i < f.count; ++i) {
    const std::uint32_t n = order.u32(f.data, i * 8u), d = order.u32(f.data, i * 8u + 4);
    if (f.type == 5)
      out.push_back({double(n), double(d), std::int64_t{n}, std::int64_t{d}});
    else
      out.push_back({double(std::int32_t(n)), double(std::int32_t(d)), std::int32_t(n),
                     std::int32_t(d)});
  }
  return out;
}

template <class Each>
std::string joined(std::uint32_t count, Each each) {
  std::string out;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += each(i);
  }
  return out;
}

// The general text form of a field: numbers separated by ", ", fractions as "n/d", strings in
// quotes and undefined data as hex. Three Shorts of 8 give "8, 8, 8". The special forms below fall
// back to it when a value does not have the shape they expect.
std::string default_form(const Field& f, const ByteOrder& order) {
  const std::string_view d = f.data;
  switch (f.type) {
    // The cast to an unsigned byte comes first because a plain char may be signed, and 200 would
    // then print as -56.
    case 1: return joined(f.count, [&](auto i) { return std::to_string(std::uint8_t(d[i])); });
    case 6: return joined(f.count, [&](auto i) { return std::to_string(std::int8_t(d[i])); });
    case 3: return joined(f.count, [&](auto i) { return std::to_string(order.u16(d, i * 2)); });
    case 8:
      return joined(f.count,
                    [&](auto i) { return std::to_string(std::int16_t(order.u16(d, i * 2))); });
    case 4: return joined(f.count, [&](auto i) { return std::to_string(order.u32(d, i * 4)); });
    case 9:
      return joined(f.count,
                    [&](auto i) { return std::to_string(std::int32_t(order.u32(d, i * 4))); });
    case 5:
    case 10: {
      const auto r = rationals(f, order);
      return joined(f.count, [&](auto i) {
        return std::to_string(r[i].num) + "/" + std::to_string(r[i].den);
      });
    }
    case 11:
      return joined(f.count, [&](auto i) {
        const std::uint32_t bits = order.u32(d, i * 4);
        float v;
        // Copies the bit pattern into the float; a cast would convert the integer's value instead.
        std::memcpy(&v, &bits, 4);
        return shortest_decimal(static_cast<double>(v));
      });
    case 12:
      return joined(f.count, [&](auto i) {
        const std::uint64_t bits = order.u64(d, i * 8);
        double v;
        std::memcpy(&v, &bits, 8);
        return shortest_decimal(v);
      });
    case 2: {
      std::string out;
      for (const std::string& s : ascii_strings(d)) {
        // Testing for empty output is enough to place separators, because even an empty string
        // adds its two quotes.
        if (!out.empty()) out += ", ";
        out += quoted_ascii(s);
      }
      return out;
    }
    case 7:
      return "0x" + base::to_hex({reinterpret_cast<const std::uint8_t*>(d.data()), d.size()});
    default:
      return std::string();
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Turns "YYYY:MM:DD hh:mm:ss" into "YYYY-MM-DD hh:mm:ss". Anything after the first 19 characters
// is dropped. A value that fits neither this pattern nor the blank one below keeps its general
// form, quotes included.
std::string date_form(const Field& f, const ByteOrder& order) {
  if (f.type != 2) return default_form(f, order);
  const std::string s = ascii_strings(f.data).front();
  if (s.size() >= 19) {
    bool ok = true;
    for (std::size_t i = 0; i < 19 && ok; ++i) {
      // Positions 4, 7, 13 and 16 hold colons, position 10 a space and the rest digits.
      if (i == 4 || i == 7 || i == 13 || i == 16)
        ok = s[i] == ':';
      else if (i == 10)
        ok = s[i] == ' ';
      else
        ok = is_digit(s[i]);
    }
    if (ok) {
      return s.substr(0, 4) + "-" + s.substr(5, 2) + "-" + s.substr(8, 2) + " " + s.substr(11, 2) +
             ":" + s.substr(14, 2) + ":" + s.substr(17, 2);
    }
  }
  // A date of 19 spaces, with or without its colons, marks a time that was not recorded, and is
  // reported as "unknown".
  if (s.size() == 19) {
    bool blank = true;
    for (std::size_t i = 0; i < 19 && blank; ++i) {
      const bool colon_slot = i == 4 || i == 7 || i == 13 || i == 16;
      blank = s[i] == ' ' || (colon_slot && s[i] == ':');
    }
    if (blank) return "unknown";
  }
  return default_form(f, order);
}

// Returns a lone capital letter without quotes, so condense can compare it with "S" or "W". Other
// values keep their quotes and thus never match: a lower-case "s" comes back as a quoted string
// and leaves the sign alone.
std::string reference_form(const Field& f, const ByteOrder& order) {
  if (f.type == 2) {
    const auto strings = ascii_strings(f.data);
    if (strings.size() == 1 && strings[0].size() == 1 && strings[0][0] >= 'A' &&
        strings[0][0] <= 'Z')
      return strings[0];
  }
  return default_form(f, order);
}

std::string fnumber_form(const Field& f, const ByteOrder& order) {
  const auto r = rationals(f, order);
  if (f.type != 5 && f.type != 10) return default_form(f, order);
  // Divides each fraction, so 28/10 gives 2.8.
  return joined(f.count, [&](auto i) { return shortest_decimal(r[i].n / r[i].d); });
}

std::string exposure_form(const Field& f, const ByteOrder& order) {
  if (f.type != 5 || f.count == 0) return default_form(f, order);
  const Rational r = rationals(f, order).front();
  // Times under a second are written as "1/x" with the fraction turned over: 10/1250 gives 1/125.
  // Longer ones are written as a plain number, so 5/2 gives 2.5.
  if (r.num < r.den) {
    // Zero keeps its fraction form, since turning it over would divide by zero.
    if (r.num == 0) return default_form(f, order);
    return "1/" + shortest_decimal(r.d / r.n);
  }
  return shortest_decimal(r.n / r.d);
}

// Combines degrees, minutes and seconds into degrees: 40, 30 and 36 give 40 + 0.5 + 0.01 = 40.51.
// The result has no sign yet; condense applies it from the reference field. A field of the wrong
// type or with fewer than three values counts as 0.
double coordinate(const Field* f, const ByteOrder& order) {
  if (f == nullptr || f->type != 5 || f->count < 3) return 0;
  const auto r = rationals(*f, order);
  return (r[0].n / r[0].d + (r[1].n / r[1].d) / 60) + (r[2].n / r[2].d) / 3600;
}

std::string six_decimals(double v) {
  // A zero denominator can make a coordinate infinite or not a number, so these are spelled out
  // here and do not depend on how printf writes them.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The largest double has 309 digits before the point, which together with a sign, the point, six
  // decimals and the closing NUL fits in 400.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.6f", v);
  return buffer;
}

// The pointer refers into the map, so it is valid only as long as the directory is neither changed
// nor destroyed.
const Field* find(const Ifd& ifd, std::uint16_t tag) {
  const auto it = ifd.find(tag);
  return it == ifd.end() ? nullptr : &it->second;
}

std::string trimmed(std::string_view s) { return std::string(base::trim(s)); }

// Builds the result in a fixed order of keys and leaves out a key whose fields are missing. Where
// two directories may hold a value, the exif one is preferred and ifd0 is the fallback.
json::Object condense(const Primary& p, const ByteOrder& order) {
  json::Object out;
  const Field* taken = find(p.exif, 0x9003);
  if (taken == nullptr) taken = find(p.ifd0, 0x0132);
  if (taken) out.set("takenAt", trimmed(date_form(*taken, order)));

  // Both parts keep the quotes of default_form, so A and B give "A" "B" with a space between.
  // Trimming works outside the quotes and leaves blanks inside them. With only one field present,
  // that one stands alone.
  const Field* make = find(p.ifd0, 0x010F);
  const Field* model = find(p.ifd0, 0x0110);
  if (make && model)
    out.set("camera", trimmed(default_form(*make, order)) + " " +
                          trimmed(default_form(*model, order)));
  else if (make || model)
    out.set("camera", trimmed(default_form(make ? *make : *model, order)));

  const Field* lat = find(p.gps, 0x0002);
  const Field* lon = find(p.gps, 0x0004);
  if (lat && lon) {
    double la = coordinate(lat, order), lo = coordinate(lon, order);
    // Latitude and longitude both at 0 are taken as no position, which also covers fields
    // coordinate could not use. One zero alone is kept, so places on the equator are still
    // reported.
    if (!(la == 0 && lo == 0)) {
      // South and west are negative. Without a reference field the value stays positive.
      if (const Field* ref = find(p.gps, 0x0001); ref && reference_form(*ref, order).starts_with("S"))
        la = -la;
      if (const Field* ref = find(p.gps, 0x0003); ref && reference_form(*ref, order).starts_with("W"))
        lo = -lo;
      out.set("gps", six_decimals(la) + "," + six_decimals(lo));
    }
  }

  // Width and height fall back separately, so one may come from exif and the other from ifd0. The
  // key is set only when both are found.
  const Field* width = find(p.exif, 0xA002);
  if (width == nullptr) width = find(p.ifd0, 0x0100);
  const Field* height = find(p.exif, 0xA003);
  if (height == nullptr) height = find(p.ifd0, 0x0101);
  if (width && height)
    out.set("resolution",
            trimmed(default_form(*width, order)) + "x" + trimmed(default_form(*height, order)));

  if (const Field* iso = find(p.exif, 0x8827)) out.set("iso", trimmed(default_form(*iso, order)));
  if (const Field* f = find(p.exif, 0x829D)) out.set("aperture", trimmed(fnumber_form(*f, order)));
  if (const Field* e = find(p.exif, 0x829A)) out.set("exposure", trimmed(exposure_form(*e, order)));
  return out;
}

}  // namespace

// Returns nullopt whenever there is nothing to show: an unreadable file, another format, damaged
// directories or none of the wanted tags. A JPEG without an Exif segment is also tried as TIFF and
// is turned away by the header check.
std::optional<json::Object> extract_exif_metadata(const fs::path& path) {
  try {
    std::optional<TiffBytes> bytes;
    if (auto block = jpeg_exif_block(path))
      bytes = TiffBytes::in_memory(std::move(*block));
    else
      bytes = TiffBytes::in_file(path);
    if (!bytes) return std::nullopt;
    const auto primary = read_primary(*bytes);
    if (!primary) return std::nullopt;
    json::Object out = condense(primary->first, primary->second);
    // An empty object is reported as no metadata, so a returned object has at least one key.
    if (out.empty()) return std::nullopt;
    return out;
  } catch (const std::exception&) {
    // Exceptions end here too, so a file that cannot be processed looks the same to the caller as
    // one without metadata.
    return std::nullopt;
  }
}

}  // namespace tallow::file_metadata
