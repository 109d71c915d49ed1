#pragma once
// Writes zip archives into memory: entries in the order added, stored (0) or deflated (8), names
// as UTF-8, without ZIP64 (an archive or entry past 4 GiB, or past 65,535 entries, is refused).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zip/zip_reader.h"

namespace tallow::zip {

enum class ZipMethod { Stored, Deflated };

// An entry's modification time in the DOS form a ZIP header stores.
struct DosDateTime {
  std::uint16_t time = 0;                          // 00:00:00
  std::uint16_t date = (0 << 9) | (1 << 5) | 1;    // 1980-01-01

  // The UTC time of `unix_seconds`, to the even second below; the default (1980-01-01 00:00)
  // for a time before 1980 or after 2107, which the form cannot hold.
  static DosDateTime from_unix_seconds(std::int64_t unix_seconds);
};

class ZipWriter {
 public:
  // `deflate_level` 1 (fastest) to 9 (smallest).
  explicit ZipWriter(int deflate_level = 6) : level_(deflate_level) {}

  // Appends an entry dated 1980-01-01 00:00 (so equal content gives equal archives). Throws
  // ZipError for an empty or repeated name or past the size limits.
  void add(std::string_view name, std::string_view bytes, ZipMethod method = ZipMethod::Deflated,
           DosDateTime modified = {});

  // Appends an entry the caller compressed: `deflated` is the raw DEFLATE stream of `size` bytes
  // whose CRC-32 is `crc`; nothing is checked. Throws ZipError as add.
  void add_deflated(std::string_view name, std::string_view deflated, std::uint32_t crc,
                    std::uint64_t size, DosDateTime modified = {});

  // Copies `entry` of `from` under its stored name and time. A stored or deflated entry is
  // copied as stored, still compressed, with its CRC and sizes (nothing is recompressed or
  // checked); an entry of any other method is decompressed and deflated afresh. Throws
  // ZipError as add, and the reader's errors for an entry it cannot read.
  void copy_entry(const ZipArchive& from, const ZipEntry& entry);

  // The archive's bytes: the entries, then the central directory. The writer is spent.
  std::string finish() &&;

 private:
  struct Written {
    std::string name;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t compressed;
    std::uint32_t size;
    std::uint32_t offset;
    DosDateTime modified;
  };
  // Appends the local header and the bytes as they will be stored. Throws ZipError.
  void append(Written w, std::string_view stored);

  int level_;
  std::string out_;
  std::vector<Written> entries_;
};

}  // namespace tallow::zip
