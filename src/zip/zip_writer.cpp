/*
 * Builds a zip archive in one growing string. Entry data reaches append either compressed or
 * stored by add, or already packed through add_deflated and copy_entry; append writes a local
 * header plus the data and remembers the entry's fields and offset. finish then replays those
 * remembered fields as the central directory, so it must come last, and it gives the string away.
 * Sizes and offsets are 32-bit and the entry count 16-bit, and input beyond them raises ZipError.
 */
#include "zip/zip_writer.h"

#include <zlib.h>

#include <limits>

#include "base/time.h"

namespace tallow::zip {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentral = 0x06054b50;
constexpr std::uint16_t kVersion = 20;                           // 2.0: deflate
constexpr std::uint16_t kUtf8Names = 1 << 11;                    // general purpose flag bit 11
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

// Writes the low byte first, as zip requires: kLocalHeader 0x04034b50 comes out as 50 4b 03 04,
// the letters PK and then 3, 4.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string deflate_raw(std::string_view bytes, int level) {
  z_stream z{};
  // Negative window bits ask zlib for raw deflate without its header and trailer, which is what a
  // zip entry holds.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw ZipError("deflate: cannot initialise the compressor");
  }
  std::string out;
  // With deflateBound bytes of room, one deflate call with Z_FINISH can take all the input and end
  // the stream, so no output loop is needed.
  out.resize(deflateBound(&z, static_cast<uLong>(bytes.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // The total is read before deflateEnd, which runs ahead of the result check so that a failed
  // compression also frees zlib's state.
  const uLong produced = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw ZipError("deflate: compression failed");
  out.resize(produced);
  return out;
}

}  // namespace

// DOS dates cover 1980 to 2107, as the year has seven bits counted from 1980; times outside that
// give a default DosDateTime. Day 3652 after 1970-01-01 is 1980-01-01 (ten years, two of them
// leap).
DosDateTime DosDateTime::from_unix_seconds(std::int64_t unix_seconds) {
  const std::int64_t days = unix_seconds >= 0 ? unix_seconds / 86400 : -1;
  if (days < 3652) return {};  // before 1980-01-01
  const base::CivilDate civil = base::civil_from_days(days);
  const std::int64_t year = civil.year;
  const std::int64_t month = civil.month;
  const std::int64_t day = civil.day;
  if (year > 2107) return {};
  const std::int64_t secs = unix_seconds % 86400;
  // Seconds are halved to fit five bits, so odd ones round down: 13:45:59 packs as 13<<11 | 45<<5
  // | 29 = 28093, and 2024-03-15 as 44<<9 | 3<<5 | 15 = 22639.
  return {static_cast<std::uint16_t>(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) |
                                     ((secs % 60) / 2)),
          static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day)};
}

void ZipWriter::add(std::string_view name, std::string_view bytes, ZipMethod method,
                    DosDateTime modified) {
  if (bytes.size() > kMax32) throw ZipError("entry too large for a zip without ZIP64");
  std::string packed;
  std::string_view data = bytes;
  std::uint16_t code = 0;
  if (method == ZipMethod::Deflated) {
    packed = deflate_raw(bytes, level_);
    data = packed;
    code = 8;
  }
  // The CRC covers the uncompressed bytes, whichever method is used.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  append({std::string(name), kUtf8Names, code, crc, static_cast<std::uint32_t>(data.size()),
          static_cast<std::uint32_t>(bytes.size()), 0, modified},
         data);
}

// Takes raw deflate data as it is; crc and size describe the uncompressed content and are written
// without being checked against it.
void ZipWriter::add_deflated(std::string_view name, std::string_view deflated, std::uint32_t crc,
                             std::uint64_t size, DosDateTime modified) {
  if (size > kMax32 || deflated.size() > kMax32)
    throw ZipError("entry too large for a zip without ZIP64");
  append({std::string(name), kUtf8Names, 8, crc, static_cast<std::uint32_t>(deflated.size()),
          static_cast<std::uint32_t>(size), 0, modified},
         deflated);
}

void ZipWriter::copy_entry(const ZipArchive& from, const ZipEntry& entry) {
  const DosDateTime modified = DosDateTime::from_unix_seconds(entry.modified);
  // Only stored and deflated data is copied as it stands; other methods are decompressed and
  // deflated again.
  if (entry.method != 0 && entry.method != 8) {
    add(entry.name, from.read(entry), ZipMethod::Deflated, modified);
    return;
  }
  if (entry.compressed_size > kMax32 || entry.uncompressed_size > kMax32) {
    throw ZipError("entry too large for a zip without ZIP64");
  }
  // Of the source's flags only the UTF-8 bit is kept. A data descriptor flag must not survive,
  // because append puts the CRC and sizes in the local header and writes no descriptor.
  const std::string stored = from.read_compressed(entry);
  // A name the source stored without the UTF-8 flag keeps its own encoding.
  append({entry.name, static_cast<std::uint16_t>(entry.flags & kUtf8Names), entry.method,
          entry.crc32, static_cast<std::uint32_t>(stored.size()),
          static_cast<std::uint32_t>(entry.uncompressed_size), 0, modified},
         stored);
}

// All checks run before the first write, so a rejected entry leaves the archive as it was. Names
// are compared byte for byte against each earlier entry, so the cost of adding grows with the
// entry count.
void ZipWriter::append(Written w, std::string_view stored) {
  const std::string_view name = w.name;
  if (name.empty() || name.size() > 0xffff) throw ZipError("invalid entry name");
  for (const Written& e : entries_) {
    if (e.name == name) throw ZipError("duplicate entry " + std::string(name));
  }
  if (entries_.size() >= 0xffff) throw ZipError("too many entries for a zip without ZIP64");
  // 30 is the length of the local header's fixed part.
  if (out_.size() > kMax32 || out_.size() + stored.size() + name.size() + 30 > kMax32) {
    throw ZipError("archive too large for a zip without ZIP64");
  }
  w.offset = static_cast<std::uint32_t>(out_.size());
  put32(out_, kLocalHeader);
  put16(out_, kVersion);
  put16(out_, w.flags);
  put16(out_, w.method);
  put16(out_, w.modified.time);
  put16(out_, w.modified.date);
  put32(out_, w.crc);
  put32(out_, w.compressed);
  put32(out_, w.size);
  put16(out_, static_cast<std::uint16_t>(name.size()));
  put16(out_, 0);  // no extra field
  out_ += name;
  out_ += stored;
  // The move comes last because name is a view into w.
  entries_.push_back(std::move(w));
}

std::string ZipWriter::finish() && {
  const std::uint64_t directory_start = out_.size();
  for (const Written& w : entries_) {
    put32(out_, kCentralHeader);
    put16(out_, kVersion);  // made by: MS-DOS, 2.0
    put16(out_, kVersion);
    put16(out_, w.flags);
    put16(out_, w.method);
    put16(out_, w.modified.time);
    put16(out_, w.modified.date);
    put32(out_, w.crc);
    put32(out_, w.compressed);
    put32(out_, w.size);
    put16(out_, static_cast<std::uint16_t>(w.name.size()));
    put16(out_, 0);  // extra
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk
    put16(out_, 0);  // internal attributes
    put32(out_, 0);  // external attributes
    put32(out_, w.offset);
    out_ += w.name;
  }
  const std::uint64_t directory_size = out_.size() - directory_start;
  // The directory is written after append's size check, so its own length is tested here.
  if (directory_start > kMax32 || directory_size > kMax32) {
    throw ZipError("archive too large for a zip without ZIP64");
  }
  put32(out_, kEndOfCentral);
  put16(out_, 0);
  put16(out_, 0);
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put32(out_, static_cast<std::uint32_t>(directory_size));
  put32(out_, static_cast<std::uint32_t>(directory_start));
  put16(out_, 0);  // comment length
  // out_ is a member, so without the move the whole archive would be copied.
  return std::move(out_);
}

}  // namespace tallow::zip
