#pragma once
// Reads zip archives: entries in stored order with their names as stored, ZIP64, and the
// methods stored (0), deflate (8), bzip2 (12), LZMA (14), zstd (93) and xz (95). Every entry is
// decompressed under a cap on its size and on its ratio to its compressed size, so a zip bomb
// fails with an error instead of exhausting memory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallow::zip {

// Any failure to read an archive or an entry; what() says what failed, in English.
class ZipError : public Error {
 public:
  using Error::Error;
};

// Thrown when a read would take a ReadBudget past its limit. Deliberately not a ZipError, so
// readers that turn zip errors into their own format's errors let it through unchanged.
class ReadBudgetExceeded : public Error {
 public:
  using Error::Error;
};

// Uncompressed bytes that several reads share, such as every part read for one document (a
// part read twice counts twice). A read stops as soon as the total would pass the limit, so no
// more than `limit` bytes are ever produced under one budget.
class ReadBudget {
 public:
  explicit ReadBudget(std::uint64_t limit) noexcept : limit_(limit) {}

  // Counts `n` more bytes. Throws ReadBudgetExceeded (and stays exceeded) when the total would
  // pass the limit; the bytes are then not counted.
  void charge(std::uint64_t n);
  // What is left before the limit.
  std::uint64_t remaining() const noexcept { return limit_ - used_; }
  // Whether some read was stopped by the limit.
  bool exceeded() const noexcept { return exceeded_; }
  std::uint64_t limit() const noexcept { return limit_; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  bool exceeded_ = false;
};

struct ZipLimits {
  std::uint64_t max_entry_size = std::uint64_t{1} << 30;  // uncompressed bytes of one entry
  std::uint64_t max_ratio = 250;                          // uncompressed / compressed
  std::uint64_t ratio_floor = std::uint64_t{8} << 20;     // the ratio applies past this size
  // Shared by every read of the archive when set; must outlive the archive's reads.
  ReadBudget* budget = nullptr;
};

struct ZipEntry {
  std::string name;  // the bytes as stored (UTF-8 when flag bit 11 is set, else CP437)
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::int64_t modified = 0;  // seconds since 1970 UTC (extended timestamp, NTFS time, or the
                              // DOS date and time read as UTC)
  std::uint32_t external_attributes = 0;

  bool is_directory() const noexcept {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
  }
  bool is_encrypted() const noexcept { return (flags & 1) != 0; }
};

class ZipArchive {
 public:
  // Opens a file and reads its central directory. Throws ZipError (an unreadable file: the
  // system's description, e.g. "No such file or directory (os error 2)").
  static ZipArchive open(const std::filesystem::path& path, ZipLimits limits = {});
  // The same over bytes in memory.
  static ZipArchive from_bytes(std::string bytes, ZipLimits limits = {});

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // Entries in the order the central directory stores them.
  const std::vector<ZipEntry>& entries() const noexcept { return entries_; }
  // The first entry with exactly this name, or nullptr.
  const ZipEntry* find(std::string_view name) const noexcept;

  // Decompresses an entry, handing its bytes to `sink` piece by piece; checks the caps, the
  // declared size and the CRC. Throws ZipError, or ReadBudgetExceeded when the limits' budget
  // runs out (the sink has then received no more than the budget allowed).
  void read_stream(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) const;
  // The whole content. Throws as read_stream.
  std::string read(const ZipEntry& entry) const;
  // The whole content, which must be valid UTF-8. Throws as read_stream.
  std::string read_text(const ZipEntry& entry) const;
  // The entry's bytes as stored (still compressed, not checked against the CRC), for copying
  // it into another archive unchanged. Throws ZipError for an encrypted or truncated entry, one
  // without a local header, or one whose stored size passes the limits' entry size.
  std::string read_compressed(const ZipEntry& entry) const;

  class Source;

 private:
  ZipArchive(std::unique_ptr<Source> source, ZipLimits limits);
  void read_central_directory();
  // Where the entry's stored bytes start, after its local header. Throws ZipError.
  std::uint64_t data_offset(const ZipEntry& entry) const;

  std::unique_ptr<Source> source_;
  ZipLimits limits_;
  std::vector<ZipEntry> entries_;
};

}  // namespace tallow::zip
