/*
 * Opens a compound file held in memory and copies one named stream out of it. The constructor
 * checks the header, then builds its tables in a fixed order: the FAT first, through it the
 * directory and the mini FAT, and last the mini stream, whose start and size stand in the first
 * directory entry. A lookup then scans the directory for a name and follows that entry's chain
 * through the FAT or the mini FAT, depending on its size. The input is only viewed while this
 * happens, and the result is an owned string.
 */
#include "docparse/compound_file.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/unicode.h"
#include "docparse/workbook.h"

namespace tallow::docparse {
namespace {

// Either value stops read_chain, so a chain that starts with one is empty: a file without a mini
// FAT simply yields no mini FAT bytes.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;

std::uint32_t u32_at(std::string_view s, std::size_t pos) {
  // Testing pos first keeps the subtraction from wrapping, and comparing the remainder avoids an
  // overflow in pos + 4.
  if (pos > s.size() || s.size() - pos < 4) throw WorkbookError("compound file is truncated");
  std::uint32_t v;
  std::memcpy(&v, s.data() + pos, 4);
  return v;
}
std::uint16_t u16_at(std::string_view s, std::size_t pos) {
  if (pos > s.size() || s.size() - pos < 2) throw WorkbookError("compound file is truncated");
  std::uint16_t v;
  std::memcpy(&v, s.data() + pos, 2);
  return v;
}

class CompoundFile {
 public:
  explicit CompoundFile(std::string_view file) : file_(file) {
    if (file.size() < 512 || file.substr(0, 8) != "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")
      throw WorkbookError("not a compound file");
    const std::uint16_t shift = u16_at(file, 0x1E);
    const std::uint16_t mini_shift = u16_at(file, 0x20);
    // The mini shift must be 6 because read_chain works with fixed mini sectors of 64 bytes;
    // shifts 9 and 12 give sectors of 512 and 4096 bytes.
    if ((shift != 9 && shift != 12) || mini_shift != 6)
      throw WorkbookError("compound file has an unsupported sector size");
    sector_size_ = std::size_t{1} << shift;
    mini_cutoff_ = u32_at(file, 0x38);
    // Rounded up so that a partial last sector counts: 1025 bytes in 512-byte sectors give 3. The
    // header's slot is included, which makes this an upper bound for the checks in read_fat.
    sector_count_ = (file.size() + sector_size_ - 1) / sector_size_;
    read_fat();
    directory_ = read_chain(fat_, u32_at(file, 0x30), SIZE_MAX, false);
    mini_fat_bytes_ = read_chain(fat_, u32_at(file, 0x3C), SIZE_MAX, false);
    for (std::size_t i = 0; i + 4 <= mini_fat_bytes_.size(); i += 4)
      mini_fat_.push_back(u32_at(mini_fat_bytes_, i));
    if (directory_.size() < 128) throw WorkbookError("compound file has no directory");
    // The mini stream is read through the FAT whatever its size, since mini chains can't be
    // resolved until it is loaded.
    const std::uint32_t root_start = u32_at(directory_, 0x74);
    const std::uint64_t root_size = u32_at(directory_, 0x78);
    mini_stream_ = read_chain(fat_, root_start, root_size, false);
  }

  std::optional<std::string> find(std::initializer_list<std::string_view> names) const {
    // The order of names is the priority: the whole directory is searched for the first name
    // before the second is tried. Entries are scanned as a flat list, so a stream is found
    // whichever storage holds it.
    for (const std::string_view wanted : names) {
      for (std::size_t off = 0; off + 128 <= directory_.size(); off += 128) {
        if (static_cast<unsigned char>(directory_[off + 0x42]) != 2) continue;  // streams only
        if (!equal_ignoring_ascii_case(entry_name(off), wanted)) continue;
        const std::uint32_t start = u32_at(directory_, off + 0x74);
        const std::uint64_t size = u32_at(directory_, off + 0x78);
        // A stream exactly as long as the cutoff lies in ordinary sectors; with a cutoff of 4096,
        // 4095 bytes go through the mini FAT and 4096 through the FAT.
        if (size < mini_cutoff_) return read_chain(mini_fat_, start, size, true);
        return read_chain(fat_, start, size, false);
      }
    }
    return std::nullopt;
  }

 private:
  std::string entry_name(std::size_t off) const {
    // The length counts bytes, and the cap of 64 keeps the loop inside the entry's name field.
    // "Book" stored with its terminator has length 10: four units are appended and the zero at
    // offset 8 ends the loop.
    const std::uint16_t name_bytes = std::min<std::uint16_t>(u16_at(directory_, off + 0x40), 64);
    std::string name;
    for (std::size_t i = 0; i + 1 < name_bytes; i += 2) {
      const char32_t c = u16_at(directory_, off + i);
      if (c == 0) break;
      base::append_utf8(c, name);
    }
    return name;
  }

  static bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  }

  std::string_view sector(std::uint32_t id) const {
    // The header fills the slot before sector 0, so with 512-byte sectors id 0 starts at 512 and
    // id 3 at 2048. The last sector may be short, but at least 4 bytes are required, because
    // read_fat subtracts 4 from the size.
    const std::size_t offset = (static_cast<std::size_t>(id) + 1) * sector_size_;
    if (offset >= file_.size() || file_.size() - offset < 4)
      throw WorkbookError("compound file sector out of range");
    return file_.substr(offset, sector_size_);
  }

  void read_fat() {
    std::vector<std::uint32_t> fat_sectors;
    for (std::size_t i = 0; i < 109; ++i) {
      const std::uint32_t id = u32_at(file_, 0x4C + i * 4);
      if (id == kFree || id == kEndOfChain) break;
      fat_sectors.push_back(id);
    }
    std::uint32_t difat = u32_at(file_, 0x44);
    std::size_t guard = 0;
    while (difat != kEndOfChain && difat != kFree) {
      if (++guard > sector_count_) throw WorkbookError("compound file FAT chain loops");
      const std::string_view s = sector(difat);
      // The strict comparison leaves out the last four bytes, which hold the id of the next sector
      // in this list: a 512-byte sector gives 127 ids, and the link is at offset 508.
      for (std::size_t i = 0; i + 4 < s.size(); i += 4) {
        const std::uint32_t id = u32_at(s, i);
        if (id != kFree && id != kEndOfChain) fat_sectors.push_back(id);
      }
      difat = u32_at(s, s.size() - 4);
    }
    // Ids may repeat in the list; this bound keeps the FAT from growing far beyond the size of the
    // file.
    if (fat_sectors.size() > sector_count_) throw WorkbookError("compound file FAT is too large");
    for (const std::uint32_t id : fat_sectors) {
      const std::string_view s = sector(id);
      for (std::size_t i = 0; i + 4 <= s.size(); i += 4) fat_.push_back(u32_at(s, i));
    }
  }

  // Follows a chain through `table` (the FAT, or the mini FAT over the mini stream) and
  // returns at most `size` bytes.
  std::string read_chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                         std::uint64_t size, bool mini) const {
    std::string out;
    std::uint32_t id = start;
    std::size_t steps = 0;
    while (id != kEndOfChain && id != kFree && out.size() < size) {
      // A chain without repeats visits each table entry at most once, so more steps than entries
      // means a loop.
      if (id >= table.size() || ++steps > table.size())
        throw WorkbookError("compound file chain is broken");
      if (mini) {
        const std::size_t offset = static_cast<std::size_t>(id) * 64;
        if (offset + 64 > mini_stream_.size())
          throw WorkbookError("compound file mini stream is truncated");
        out.append(mini_stream_, offset, 64);
      } else {
        out.append(sector(id));
      }
      id = table[id];
    }
    // SIZE_MAX asks for the whole chain, padding included. Otherwise the last sector's excess is
    // cut off: a mini stream of 100 bytes reads two pieces, 128 bytes, and keeps 100.
    if (size != SIZE_MAX) {
      if (out.size() < size) throw WorkbookError("compound file stream is truncated");
      out.resize(static_cast<std::size_t>(size));
    }
    return out;
  }

  std::string_view file_;
  std::size_t sector_size_ = 512;
  std::size_t sector_count_ = 0;
  std::uint64_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_, mini_fat_;
  std::string directory_, mini_fat_bytes_, mini_stream_;
};

}  // namespace

std::optional<std::string> read_compound_stream(std::string_view file,
                                                std::initializer_list<std::string_view> names) {
  return CompoundFile(file).find(names);
}

}  // namespace tallow::docparse
