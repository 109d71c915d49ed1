/*
 * Reads zip archives from a file or from memory. Opening one finds the end record in the archive's
 * tail, follows ZIP64 records if present and turns the central directory into entries. Reading an
 * entry locates its data through the local header, feeds it in chunks from Input to the decoder
 * for its method, and passes the output through GuardedSink, which checks size, ratio, budget and
 * checksum. Sizes and offsets come from the archive itself, so they are compared with its real
 * extent before use.
 */
#include "zip/zip_reader.h"

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "base/unicode.h"

namespace tallow::zip {

// Random access to the archive's bytes.
class ZipArchive::Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly `n` bytes at `offset`; throws ZipError when they are not there.
  virtual void read_at(std::uint64_t offset, std::size_t n, char* out) const = 0;

  std::string read_string(std::uint64_t offset, std::size_t n) const {
    std::string s(n, '\0');
    read_at(offset, n, s.data());
    return s;
  }
};

namespace {

// Record signatures as little-endian numbers: 0x04034b50 stands in the file as the bytes 50 4b 03
// 04.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::size_t kChunk = 64 * 1024;

// Owns the descriptor and keeps the size seen at opening. pread takes its own offset, so reads do
// not depend on a shared file position.
class FileSource final : public ZipArchive::Source {
 public:
  FileSource(base::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  void read_at(std::uint64_t offset, std::size_t n, char* out) const override {
    // Written as a subtraction because offset + n could overflow with an offset taken from a
    // damaged archive.
    if (offset > size_ || n > size_ - offset) throw ZipError("unexpected end of archive");
    while (n > 0) {
      // pread may return fewer bytes than asked for, or be interrupted by a signal, hence the
      // loop.
      const ssize_t got = ::pread(fd_.get(), out, n, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw ZipError(base::os_error_text(errno));
      }
      // The range was checked against the size at opening, so an early end means the file has
      // shrunk since.
      if (got == 0) throw ZipError("unexpected end of archive");
      out += got;
      offset += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
  }

 private:
  base::UniqueFd fd_;
  std::uint64_t size_;
};

// Holds the whole archive in memory, with the same range check and error text as FileSource.
class MemorySource final : public ZipArchive::Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read_at(std::uint64_t offset, std::size_t n, char* out) const override {
    if (offset > bytes_.size() || n > bytes_.size() - offset)
      throw ZipError("unexpected end of archive");
    std::memcpy(out, bytes_.data() + offset, n);
  }

 private:
  std::string bytes_;
};

// Little-endian fields out of a byte buffer, bounds-checked.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::size_t pos() const { return pos_; }
  void skip(std::size_t n) {
    need(n);
    pos_ += n;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  // The result points into the buffer given to the constructor, which must outlive it.
  std::string_view bytes(std::size_t n) {
    need(n);
    const std::string_view s = bytes_.substr(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  void need(std::size_t n) const {
    if (n > remaining()) throw ZipError("central directory is truncated");
  }
  // Goes from the last byte to the first, so that the first ends up lowest: the bytes 50 4b give
  // 0x4b50.
  std::uint64_t take(int n) {
    need(static_cast<std::size_t>(n));
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
      v = v << 8 | static_cast<unsigned char>(bytes_[pos_ + static_cast<std::size_t>(i)]);
    pos_ += static_cast<std::size_t>(n);
    return v;
  }
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Days from 1970-01-01 to a Gregorian date. Years are counted from March, which puts the leap day
// at the end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
// 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Unpacks the two packed DOS fields and takes them as UTC, since they carry no zone. Seconds are
// stored in steps of two. Date 0x5821 is 44 years after 1980, month 1, day 1: 2024-01-01. Archives
// may leave the date at 0, and the clamps turn its month 0 and day 0 into 1.
std::int64_t dos_time_to_unix(std::uint16_t time, std::uint16_t date) {
  const unsigned year = 1980 + (date >> 9);
  const unsigned month = std::clamp<unsigned>((date >> 5) & 0x0F, 1, 12);
  const unsigned day = std::clamp<unsigned>(date & 0x1F, 1, 31);
  const std::int64_t seconds = (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
  return days_from_civil(year, month, day) * 86400 + seconds;
}

// Applies the extra fields of a central directory header: ZIP64 sizes and offset, UTC times.
void apply_extra_fields(std::string_view extra, std::uint32_t raw_usize, std::uint32_t raw_csize,
                        std::uint32_t raw_offset, ZipEntry& entry) {
  Fields f(extra);
  bool have_unix_time = false;
  while (f.remaining() >= 4) {
    const std::uint16_t id = f.u16();
    const std::uint16_t size = f.u16();
    if (size > f.remaining()) break;  // a damaged extra block: keep what was read
    // A reader of its own keeps each block within its declared size; f already stands behind it,
    // so unread bytes and unknown ids are skipped.
    Fields block(f.bytes(size));
    if (id == 0x0001) {
      // A ZIP64 block holds only the values whose 32-bit field is all ones, in this order. Reading
      // one that is not there would shift the others, so each raw field is tested first.
      if (raw_usize == 0xFFFFFFFF) entry.uncompressed_size = block.u64();
      if (raw_csize == 0xFFFFFFFF) entry.compressed_size = block.u64();
      if (raw_offset == 0xFFFFFFFF) entry.local_header_offset = block.u64();
    } else if (id == 0x5455 && size >= 5) {
      // Bit 0 says that a modification time follows. It is a signed 32-bit count, so times before
      // 1970 come out negative.
      const auto flags = static_cast<unsigned char>(block.bytes(1)[0]);
      if (flags & 1) {
        // Replaces a time taken from an earlier 0x000a block, while have_unix_time stops a later
        // one from replacing this: the order of the blocks does not matter.
        entry.modified = static_cast<std::int32_t>(block.u32());
        have_unix_time = true;
      }
    } else if (id == 0x000a && size >= 32 && !have_unix_time) {
      // Four reserved bytes stand before the tagged attributes.
      block.skip(4);
      while (block.remaining() >= 4) {
        const std::uint16_t tag = block.u16();
        const std::uint16_t tag_size = block.u16();
        if (tag_size > block.remaining()) break;
        if (tag == 1 && tag_size >= 8) {
          const std::uint64_t ticks = block.u64();  // 100 ns since 1601-01-01 UTC
          // The constant is the seconds from 1601 to 1970: 116444736000000000 ticks give
          // 11644473600 seconds, and so 0.
          entry.modified = static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
          block.skip(tag_size - 8);
        } else {
          block.skip(tag_size);
        }
      }
    }
  }
}

// Names are kept as the raw bytes of the archive; error messages need valid UTF-8.
std::string entry_label(const ZipEntry& entry) { return base::to_utf8_lossy(entry.name); }

// Counts, checks and forwards the output of one entry.
class GuardedSink {
 public:
  GuardedSink(const ZipEntry& entry, const ZipLimits& limits,
              const std::function<void(std::string_view)>& sink)
      : entry_(entry), limits_(limits), sink_(sink) {}

  // All checks come before the sink is called, so a piece that breaks a limit is not passed on.
  // The first test also holds the output to the declared size, which read_stream has compared with
  // max_entry_size.
  void put(const char* data, std::size_t n) {
    if (n == 0) return;
    total_ += n;
    if (total_ > entry_.uncompressed_size)
      throw ZipError("entry " + entry_label(entry_) + " is larger than its declared size");
    // Small outputs are exempt through ratio_floor. Above it, with a max_ratio of 100, an entry of
    // 1000 compressed bytes is refused once its output reaches 100000. A compressed size of 0
    // counts as 1 to avoid dividing by zero.
    if (total_ > limits_.ratio_floor &&
        total_ / std::max<std::uint64_t>(entry_.compressed_size, 1) >= limits_.max_ratio)
      throw ZipError("entry " + entry_label(entry_) + " expands more than " +
                     std::to_string(limits_.max_ratio) +
                     " times its compressed size (refused as a zip bomb)");
    if (limits_.budget != nullptr) limits_.budget->charge(n);
    crc_ = ::crc32_z(crc_, reinterpret_cast<const Bytef*>(data), n);
    sink_(std::string_view(data, n));
  }

  // To be called once the decoder is done: missing bytes and a wrong checksum show only at the
  // end.
  void finish() const {
    if (total_ != entry_.uncompressed_size)
      throw ZipError("entry " + entry_label(entry_) + " is truncated: " + std::to_string(total_) +
                     " of " + std::to_string(entry_.uncompressed_size) + " bytes");
    if (crc_ != entry_.crc32)
      throw ZipError("entry " + entry_label(entry_) + " fails its CRC check");
  }

 private:
  // References, not copies: the entry, the limits and the sink must outlive this object.
  const ZipEntry& entry_;
  const ZipLimits& limits_;
  const std::function<void(std::string_view)>& sink_;
  std::uint64_t total_ = 0;
  // With a null buffer, crc32_z returns the starting value of the checksum.
  uLong crc_ = ::crc32_z(0, nullptr, 0);
};

// The compressed bytes of one entry, read in chunks.
class Input {
 public:
  Input(const ZipArchive::Source& source, std::uint64_t offset, std::uint64_t size)
      : source_(source), offset_(offset), left_(size), buffer_(kChunk, '\0') {}
  bool done() const { return left_ == 0; }
  // The next chunk (empty at the end).
  std::string_view next() {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kChunk));
    // The returned view points into buffer_, which the next call overwrites, so a decoder has to
    // use up one chunk before asking for another.
    source_.read_at(offset_, n, buffer_.data());
    offset_ += n;
    left_ -= n;
    return std::string_view(buffer_.data(), n);
  }

 private:
  const ZipArchive::Source& source_;
  std::uint64_t offset_;
  std::uint64_t left_;
  std::string buffer_;
};

[[noreturn]] void corrupt(const ZipEntry& entry, std::string_view method, std::string_view why) {
  throw ZipError("entry " + entry_label(entry) + ": " + std::string(method) + " data is corrupt" +
                 (why.empty() ? std::string() : " (" + std::string(why) + ")"));
}

[[noreturn]] void truncated(const ZipEntry& entry) {
  throw ZipError("entry " + entry_label(entry) + " is truncated");
}

// Stored data has no end marker of its own, so its length comes from compressed_size, which must
// equal the output size.
void copy_stored(const ZipEntry& entry, Input& in, GuardedSink& out) {
  if (entry.compressed_size != entry.uncompressed_size)
    throw ZipError("entry " + entry_label(entry) + " is stored with a wrong size");
  while (!in.done()) {
    const std::string_view chunk = in.next();
    out.put(chunk.data(), chunk.size());
  }
}

void inflate_deflate(const ZipEntry& entry, Input& in, GuardedSink& out) {
  z_stream z{};
  // Negative window bits select raw deflate: zip entries carry no zlib header or trailer.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw ZipError("deflate decoder failed to start");
  // Frees the decoder's state on the throws below as well as on a normal end.
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  std::string buffer(kChunk, '\0');
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      if (in.done()) truncated(entry);
      const std::string_view chunk = in.next();
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
      z.avail_in = static_cast<uInt>(chunk.size());
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only says that no progress was possible with the present buffers, so it does not
    // count as damage.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      corrupt(entry, "deflate", z.msg ? z.msg : "");
    out.put(buffer.data(), buffer.size() - z.avail_out);
  }
}

// The same loop as inflate_deflate, except that bzip2 has its own header and every code other than
// BZ_OK and BZ_STREAM_END counts as damage.
void decompress_bzip2(const ZipEntry& entry, Input& in, GuardedSink& out) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) throw ZipError("bzip2 decoder failed to start");
  struct End {
    bz_stream& s;
    ~End() { BZ2_bzDecompressEnd(&s); }
  } end{s};
  std::string buffer(kChunk, '\0');
  int rc = BZ_OK;
  while (rc != BZ_STREAM_END) {
    if (s.avail_in == 0) {
      if (in.done()) truncated(entry);
      const std::string_view chunk = in.next();
      s.next_in = const_cast<char*>(chunk.data());
      s.avail_in = static_cast<unsigned>(chunk.size());
    }
    s.next_out = buffer.data();
    s.avail_out = static_cast<unsigned>(buffer.size());
    rc = BZ2_bzDecompress(&s);
    if (rc != BZ_OK && rc != BZ_STREAM_END) corrupt(entry, "bzip2", "");
    out.put(buffer.data(), buffer.size() - s.avail_out);
  }
}

// 256 MiB. The dictionary size is declared in the data, so without a limit a small entry could ask
// for a very large allocation.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{256} << 20;

// Runs an liblzma decoder (already set up in `s`) over `first` and then the rest of the input.
void run_lzma(const ZipEntry& entry, lzma_stream& s, std::string_view first, Input& in,
              GuardedSink& out, std::string_view method) {
  // Takes over the cleanup of s from the caller, so decompress_lzma and decompress_xz do not end
  // the stream themselves.
  struct End {
    lzma_stream& s;
    ~End() { lzma_end(&s); }
  } end{s};
  std::string buffer(kChunk, '\0');
  // first holds the rebuilt header for LZMA and is empty for xz, in which case the loop fetches a
  // chunk at once.
  s.next_in = reinterpret_cast<const uint8_t*>(first.data());
  s.avail_in = first.size();
  while (true) {
    if (s.avail_in == 0 && !in.done()) {
      const std::string_view chunk = in.next();
      s.next_in = reinterpret_cast<const uint8_t*>(chunk.data());
      s.avail_in = chunk.size();
    }
    // LZMA_FINISH tells liblzma that no more input will come, so a stream that lacks its end
    // yields LZMA_BUF_ERROR instead of a wait for more.
    const lzma_action action = s.avail_in == 0 && in.done() ? LZMA_FINISH : LZMA_RUN;
    s.next_out = reinterpret_cast<uint8_t*>(buffer.data());
    s.avail_out = buffer.size();
    const lzma_ret rc = lzma_code(&s, action);
    // Passed on before rc is examined, because the call that returns LZMA_STREAM_END may also have
    // produced the last bytes.
    out.put(buffer.data(), buffer.size() - s.avail_out);
    if (rc == LZMA_STREAM_END) return;
    if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR)
      throw ZipError("entry " + entry_label(entry) + ": " + std::string(method) +
                     " data needs too much memory to decode");
    if (rc == LZMA_BUF_ERROR) truncated(entry);
    if (rc != LZMA_OK) corrupt(entry, method, "");
  }
}

void decompress_lzma(const ZipEntry& entry, Input& in, GuardedSink& out) {
  // Zip's LZMA: version (2 bytes), properties size (2), properties (5), raw LZMA1 data. Rebuilt
  // as the classic .lzma header (properties and the uncompressed size) for liblzma.
  std::string head;
  while (head.size() < 9 && !in.done()) head += in.next();
  if (head.size() < 9) truncated(entry);
  // Stored low byte first: the bytes 05 00 give 5, the one size LZMA1 properties have.
  const unsigned props_size =
      static_cast<unsigned char>(head[2]) | static_cast<unsigned char>(head[3]) << 8;
  if (props_size != 5) corrupt(entry, "LZMA", "unexpected properties size");
  std::string alone = head.substr(4, 5);
  // Flag bit 1 says that the data ends with an end marker. The header then carries all ones, which
  // liblzma reads as an unknown size.
  const std::uint64_t size = (entry.flags & 2) ? UINT64_MAX : entry.uncompressed_size;
  // The eight size bytes, lowest first, complete the 13-byte header after the 5 property bytes.
  for (int i = 0; i < 8; ++i) alone.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  // next() returns whole chunks, so head usually holds compressed data after its first 9 bytes;
  // leaving it out would lose the start of the stream.
  alone.append(head, 9, std::string::npos);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, kLzmaMemoryLimit) != LZMA_OK)
    throw ZipError("LZMA decoder failed to start");
  run_lzma(entry, s, alone, in, out, "LZMA");
}

// An xz stream brings its own header, so nothing is rebuilt and run_lzma starts with no first
// piece.
void decompress_xz(const ZipEntry& entry, Input& in, GuardedSink& out) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, kLzmaMemoryLimit, 0) != LZMA_OK)
    throw ZipError("xz decoder failed to start");
  run_lzma(entry, s, {}, in, out, "xz");
}

void decompress_zstd(const ZipEntry& entry, Input& in, GuardedSink& out) {
  // The deleter frees the decoder on every way out, exceptions from the sink included.
  std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> d(ZSTD_createDStream(),
                                                                  ZSTD_freeDStream);
  if (!d) throw ZipError("zstd decoder failed to start");
  ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, 27);  // at most 128 MiB of window
  std::string buffer(ZSTD_DStreamOutSize(), '\0');
  // Starting at 1 keeps an entry without any input from passing as a finished frame.
  std::size_t pending = 1;  // nonzero: a frame is unfinished
  while (!in.done()) {
    const std::string_view chunk = in.next();
    ZSTD_inBuffer input{chunk.data(), chunk.size(), 0};
    // One chunk can fill the output buffer many times over, and it must be used up before next()
    // overwrites it.
    while (input.pos < input.size) {
      ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
      // Returns 0 when a frame is complete and fully flushed. Further input starts another frame,
      // so frames placed one after another are decoded in turn.
      pending = ZSTD_decompressStream(d.get(), &output, &input);
      if (ZSTD_isError(pending)) corrupt(entry, "zstd", ZSTD_getErrorName(pending));
      out.put(buffer.data(), output.pos);
    }
  }
  // Flush what the decoder still holds.
  while (pending != 0) {
    ZSTD_inBuffer input{nullptr, 0, 0};
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    pending = ZSTD_decompressStream(d.get(), &output, &input);
    if (ZSTD_isError(pending)) corrupt(entry, "zstd", ZSTD_getErrorName(pending));
    // With no input left, a call that yields nothing while the frame is still open means that
    // bytes are missing.
    if (output.pos == 0 && pending != 0) truncated(entry);
    out.put(buffer.data(), output.pos);
  }
}

}  // namespace

// A refusal is final: with a limit of 100 and 90 used, a charge of 20 throws, and so does a later
// one of 5 that would have fitted. Comparing with limit_ - used_ avoids an overflow in used_ + n.
void ReadBudget::charge(std::uint64_t n) {
  if (exceeded_ || n > limit_ - used_) {
    exceeded_ = true;
    throw ReadBudgetExceeded("read budget of " + std::to_string(limit_) + " bytes exhausted");
  }
  used_ += n;
}

ZipArchive::ZipArchive(std::unique_ptr<Source> source, ZipLimits limits)
    : source_(std::move(source)), limits_(limits) {}
// Defaulted here, where Source is a complete type, because unique_ptr needs that to delete it.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::open(const std::filesystem::path& path, ZipLimits limits) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw ZipError(base::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw ZipError(base::os_error_text(errno));
  // Opening a directory read-only succeeds, so it is turned away here with the system's own error
  // text.
  if (S_ISDIR(st.st_mode)) throw ZipError(base::os_error_text(EISDIR));
  ZipArchive archive(std::make_unique<FileSource>(std::move(fd), st.st_size), limits);
  // Read before the archive is handed out, so a damaged directory fails at opening and callers get
  // a complete entry list.
  archive.read_central_directory();
  return archive;
}

ZipArchive ZipArchive::from_bytes(std::string bytes, ZipLimits limits) {
  ZipArchive archive(std::make_unique<MemorySource>(std::move(bytes)), limits);
  archive.read_central_directory();
  return archive;
}

// Works backwards from the end of the archive: end record, optional ZIP64 locator and record, then
// the directory they point to. Damage to any of these throws.
void ZipArchive::read_central_directory() {
  const std::uint64_t size = source_->size();
  if (size < 22) throw ZipError("not a zip archive (no end of central directory)");
  // The end record takes 22 bytes, its comment at most 65535, and the ZIP64 locator before it 20,
  // so this tail holds all three.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 65535 + 20);
  const std::uint64_t tail_start = size - tail_size;
  const std::string tail = source_->read_string(tail_start, tail_size);

  // The last end record whose comment reaches exactly to the end of the file, or failing that
  // the last one found (some writers pad or miscount the comment).
  std::size_t eocd = std::string::npos;
  // Goes from the last possible place to the front, since the comment may contain the signature
  // too. In a tail of 1000 bytes, the first i tried is 978.
  for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
    Fields f(std::string_view(tail).substr(i, 22));
    if (f.u32() != kEndOfCentralDirectory) continue;
    // Signature and skip cover 20 bytes, which leads to the comment length.
    f.skip(16);
    const std::uint16_t comment = f.u16();
    if (eocd == std::string::npos) eocd = i;
    if (i + 22 + comment == tail.size()) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) throw ZipError("not a zip archive (no end of central directory)");

  Fields end(std::string_view(tail).substr(eocd, 22));
  end.skip(4);
  const std::uint16_t disk = end.u16();
  const std::uint16_t cd_disk = end.u16();
  end.skip(2);
  std::uint64_t count = end.u16();
  std::uint64_t cd_size = end.u32();
  std::uint64_t cd_offset = end.u32();
  std::uint64_t cd_limit = tail_start + eocd;  // the directory ends before its end record

  // The locator, if there is one, stands directly before the end record; the test keeps the
  // subtraction from going below zero.
  if (eocd >= 20) {
    Fields locator(std::string_view(tail).substr(eocd - 20, 20));
    if (locator.u32() == kZip64Locator) {
      locator.skip(4);
      const std::uint64_t z64_offset = locator.u64();
      if (z64_offset > size || size - z64_offset < 56)
        throw ZipError("ZIP64 end of central directory is out of range");
      const std::string z64 = source_->read_string(z64_offset, 56);
      Fields f(z64);
      if (f.u32() != kZip64End) throw ZipError("ZIP64 end of central directory is missing");
      f.skip(8 + 2 + 2);
      const std::uint32_t z_disk = f.u32();
      const std::uint32_t z_cd_disk = f.u32();
      f.skip(8);
      // These 64-bit values replace the 16-bit and 32-bit ones of the plain end record, which are
      // too narrow for large archives.
      count = f.u64();
      cd_size = f.u64();
      cd_offset = f.u64();
      if (z_disk != 0 || z_cd_disk != 0) throw ZipError("split zip archives are not supported");
      // The directory must now end before the ZIP64 record, which itself stands before the
      // locator.
      cd_limit = z64_offset;
    }
  }
  if (disk != 0 || cd_disk != 0) throw ZipError("split zip archives are not supported");
  // Also bounds the allocation below: a directory that passes cannot be larger than the archive.
  // The subtraction form cannot overflow.
  if (cd_offset > cd_limit || cd_size > cd_limit - cd_offset)
    throw ZipError("central directory is out of range");

  const std::string directory = source_->read_string(cd_offset, static_cast<std::size_t>(cd_size));
  Fields f(directory);
  // A directory header takes at least 46 bytes, so a false count cannot force a large reservation:
  // 460 bytes reserve 10 entries at most.
  entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, cd_size / 46)));
  for (std::uint64_t i = 0; i < count; ++i) {
    if (f.remaining() < 46 || f.u32() != kCentralHeader)
      throw ZipError("central directory is truncated");
    ZipEntry e;
    f.skip(4);  // versions
    e.flags = f.u16();
    e.method = f.u16();
    const std::uint16_t time = f.u16();
    const std::uint16_t date = f.u16();
    e.crc32 = f.u32();
    const std::uint32_t csize = f.u32();
    const std::uint32_t usize = f.u32();
    const std::uint16_t name_len = f.u16();
    const std::uint16_t extra_len = f.u16();
    const std::uint16_t comment_len = f.u16();
    f.skip(2 + 2);  // disk, internal attributes
    e.external_attributes = f.u32();
    const std::uint32_t offset = f.u32();
    // Copied, because the view points into directory, which is gone when this method returns.
    e.name = std::string(f.bytes(name_len));
    e.compressed_size = csize;
    e.uncompressed_size = usize;
    e.local_header_offset = offset;
    // The DOS time is the fallback and must be set first; apply_extra_fields replaces it where a
    // UTC time is present, and also fills in ZIP64 sizes and offsets.
    e.modified = dos_time_to_unix(time, date);
    apply_extra_fields(f.bytes(extra_len), usize, csize, offset, e);
    f.skip(comment_len);
    entries_.push_back(std::move(e));
  }
}

// A linear search; where names repeat, the first entry wins. The pointer leads into entries_, and
// null means that no name matches byte for byte.
const ZipEntry* ZipArchive::find(std::string_view name) const noexcept {
  for (const ZipEntry& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

// The local header repeats the name and has extra fields of its own, whose length may differ from
// the directory's, so the start of the data has to be worked out from here.
std::uint64_t ZipArchive::data_offset(const ZipEntry& entry) const {
  char header[30];
  source_->read_at(entry.local_header_offset, sizeof header, header);
  Fields f(std::string_view(header, sizeof header));
  if (f.u32() != kLocalHeader)
    throw ZipError("entry " + entry_label(entry) + " has no local header");
  f.skip(22);
  const std::uint16_t name_len = f.u16();
  const std::uint16_t extra_len = f.u16();
  // A header at 100 with a 5-byte name and no extra field puts the data at 100 + 30 + 5 = 135.
  const std::uint64_t data = entry.local_header_offset + 30 + name_len + extra_len;
  if (data > source_->size() || entry.compressed_size > source_->size() - data)
    throw ZipError("entry " + entry_label(entry) + " is truncated");
  return data;
}

// Pieces reach the sink before the checksum is known, since finish() runs last. A caller must
// therefore discard what it has received when this throws.
void ZipArchive::read_stream(const ZipEntry& entry,
                             const std::function<void(std::string_view)>& sink) const {
  // Method 99 marks AES encryption, with the real method kept in an extra field.
  if (entry.is_encrypted() || entry.method == 99)
    throw ZipError("entry " + entry_label(entry) + " is encrypted");
  if (entry.uncompressed_size > limits_.max_entry_size)
    throw ZipError("entry " + entry_label(entry) + " is larger than the limit of " +
                   std::to_string(limits_.max_entry_size) + " bytes");
  const std::uint64_t data = data_offset(entry);
  Input in(*source_, data, entry.compressed_size);
  GuardedSink out(entry, limits_, sink);
  switch (entry.method) {
    case 0:
      copy_stored(entry, in, out);
      break;
    case 8:
      inflate_deflate(entry, in, out);
      break;
    case 12:
      decompress_bzip2(entry, in, out);
      break;
    case 14:
      decompress_lzma(entry, in, out);
      break;
    case 93:
      decompress_zstd(entry, in, out);
      break;
    case 95:
      decompress_xz(entry, in, out);
      break;
    default:
      throw ZipError("entry " + entry_label(entry) + " uses unsupported compression method " +
                     std::to_string(entry.method));
  }
  out.finish();
}

std::string ZipArchive::read(const ZipEntry& entry) const {
  std::string content;
  // Reserve no more than the caps let the entry reach, whatever its header claims.
  const std::uint64_t reachable =
      std::max(limits_.ratio_floor,
               entry.compressed_size * std::min<std::uint64_t>(limits_.max_ratio, 1u << 16));
  const std::uint64_t budget =
      limits_.budget != nullptr ? limits_.budget->remaining() : limits_.max_entry_size;
  // Only a starting capacity: append grows the string when needed, and the limits themselves are
  // enforced in read_stream.
  content.reserve(static_cast<std::size_t>(
      std::min({entry.uncompressed_size, limits_.max_entry_size, reachable, budget})));
  read_stream(entry, [&](std::string_view piece) { content.append(piece); });
  return content;
}

// Checks the bytes but does not convert them; text in another encoding is an error.
std::string ZipArchive::read_text(const ZipEntry& entry) const {
  std::string content = read(entry);
  if (!base::is_valid_utf8(content))
    throw ZipError("entry " + entry_label(entry) + " is not valid UTF-8");
  return content;
}

// Returns the data as it stands in the archive, still compressed. The size limit therefore applies
// to compressed_size, and the checksum, which covers the decoded bytes, is not compared.
std::string ZipArchive::read_compressed(const ZipEntry& entry) const {
  if (entry.is_encrypted() || entry.method == 99)
    throw ZipError("entry " + entry_label(entry) + " is encrypted");
  if (entry.compressed_size > limits_.max_entry_size)
    throw ZipError("entry " + entry_label(entry) + " is larger than the limit of " +
                   std::to_string(limits_.max_entry_size) + " bytes");
  return source_->read_string(data_offset(entry), static_cast<std::size_t>(entry.compressed_size));
}

}  // namespace tallow::zip
