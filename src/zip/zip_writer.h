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

class ZipWriter {
 public:
  // `deflate_level` 1 (fastest) to 9 (smallest).
  explicit ZipWriter(int deflate_level = 6) : level_(deflate_level) {}

  // Appends an entry dated 1980-01-01 00:00 (so equal content gives equal archives). Throws
  // ZipError for an empty or repeated name or past the size limits.
  void add(std::string_view name, std::string_view bytes, ZipMethod method = ZipMethod::Deflated);

  // The archive's bytes: the entries, then the central directory. The writer is spent.
  std::string finish() &&;

 private:
  struct Written {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t compressed;
    std::uint32_t size;
    std::uint32_t offset;
  };
  int level_;
  std::string out_;
  std::vector<Written> entries_;
};

}  // namespace tallow::zip
