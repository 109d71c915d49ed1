/*
 * Builds archives in memory with ZipBuilder, sometimes patches their bytes, and checks what
 * ZipArchive reports. Opening parses the directory and yields the entries, while decompression and
 * checks on an entry's data happen in read, read_text or read_stream. The tests therefore separate
 * archives that fail to open from those that open and then fail on one entry. Size limits and a
 * shared budget are passed in when the archive is created.
 */
#include "zip/zip_reader.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "support/zip_builder.h"

namespace tallow::zip {
namespace {

using testing::ZipBuilder;
using testing::ZipBuilderEntry;

std::string sample_text() {
  std::string s;
  // Repetitive rows compress well, and the multi-byte characters would expose a reader that alters
  // bytes.
  for (int i = 0; i < 2000; ++i) s += "row " + std::to_string(i) + " 数据,";
  return s;
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZipError& e) {
    // Catches only ZipError, so a failure of another type ends the test instead of being compared
    // as text.
    return e.what();
  }
  return "(no error)";
}

TEST(ZipReader, ReadsEveryMethodInStoredOrderWithNamesAsStored) {
  const std::string text = sample_text();
  const std::string archive = ZipBuilder()
                                  .add("z/stored.txt", text, 0)
                                  .add("b/deflate.txt", text, 8)
                                  .add("a/bzip2.txt", text, 12)
                                  .add("LZMA.TXT", text, 14)
                                  .add("zstd.txt", text, 93)
                                  .add("xz.txt", text, 95)
                                  .add("Ünï\\cödé", "", 8)
                                  .build();
  const ZipArchive zip = ZipArchive::from_bytes(archive);
  // Neither sorted nor normalised: the order is that of the add calls, and the backslash and
  // accents stay as they were.
  const std::vector<std::string> names = {"z/stored.txt", "b/deflate.txt", "a/bzip2.txt",
                                          "LZMA.TXT",     "zstd.txt",      "xz.txt",
                                          "Ünï\\cödé"};
  ASSERT_EQ(zip.entries().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ZipEntry& e = zip.entries()[i];
    EXPECT_EQ(e.name, names[i]);
    // The last entry is empty, so it also covers a deflate stream that yields no bytes.
    EXPECT_EQ(zip.read(e), i + 1 < names.size() ? text : "") << e.name;
  }
  EXPECT_EQ(zip.entries()[0].modified, 1710504000);  // 2024-03-15 12:00:00 read as UTC
  // The result points into the archive's own entries rather than at a copy, and the lookup is
  // case-sensitive.
  EXPECT_EQ(zip.find("LZMA.TXT"), &zip.entries()[3]);
  EXPECT_EQ(zip.find("lzma.txt"), nullptr);
}

TEST(ZipReader, ReadsZip64RecordsAndExtendedTimestamps) {
  std::string mtime;
  // An extended timestamp field: a two-byte tag, a two-byte size of 5, one flag byte whose lowest
  // bit announces a modification time, and that time in four bytes.
  testing::put_le(mtime, 0x5455, 2);
  testing::put_le(mtime, 5, 2);
  mtime.push_back(1);
  testing::put_le(mtime, 1700000000, 4);
  ZipBuilderEntry big{"big.xml", std::string(100000, 'x'), 8};
  // The entry is small enough for ordinary fields, so the ZIP64 form has to be forced.
  big.force_zip64 = true;
  big.extra = mtime;
  const ZipArchive zip =
      ZipArchive::from_bytes(ZipBuilder().add("first", "1", 0).add(big).zip64_end().build());
  ASSERT_EQ(zip.entries().size(), 2u);
  EXPECT_EQ(zip.entries()[1].uncompressed_size, 100000u);
  // The time comes from the extra field, which carries whole seconds since 1970.
  EXPECT_EQ(zip.entries()[1].modified, 1700000000);
  EXPECT_EQ(zip.read(zip.entries()[1]), std::string(100000, 'x'));
}

TEST(ZipReader, ReadsArchivesWrittenByPython) {
  // Written by Python's zipfile (stored, deflate, bzip2, lzma; ZIP64 local headers).
  const std::string path = tallow::testing::fixtures_dir().string() + "/zip/python_methods.zip";
  const ZipArchive zip = ZipArchive::open(path);
  ASSERT_EQ(zip.entries().size(), 5u);
  for (const ZipEntry& e : zip.entries()) {
    if (e.is_directory()) continue;
    EXPECT_EQ(zip.read_text(e).substr(0, 14), "Tallowmere zip") << e.name;
  }
  EXPECT_TRUE(zip.entries().back().is_directory());
}

TEST(ZipReader, RefusesDamagedArchivesWithClearErrors) {
  const std::string good = ZipBuilder().add("a.xml", sample_text(), 8).build();
  std::string bad_crc = good;
  bad_crc[14] ^= 0x55;  // local CRC is not read; damage the central one
  // The first central header marks where the directory starts; the offsets below count from it.
  const std::size_t central = good.find("PK\x01\x02");
  bad_crc = good;
  // The checksum sits 16 bytes into a central header. Flipping bits there leaves the data intact
  // but makes the comparison fail.
  bad_crc[central + 16] ^= 0x55;
  std::string bad_data = good;
  // The local header takes 30 bytes and the name a.xml five more, so without an extra field the
  // data starts at 35 and these two bytes lie inside the deflate stream.
  bad_data[40] ^= 0x7F;
  bad_data[41] ^= 0x7F;
  std::string bad_local = good;
  bad_local[0] = 'X';

  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", "not a zip archive (no end of central directory)"},
      {"just some text, not a zip archive at all",
       "not a zip archive (no end of central directory)"},
      {good.substr(0, central + 10) + good.substr(good.size() - 22),
       "central directory is out of range"},
      {bad_crc, "entry a.xml fails its CRC check"},
      {bad_local, "entry a.xml has no local header"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] {
                const ZipArchive zip = ZipArchive::from_bytes(c.bytes);
                // Opening and reading share one call because some rows fail on open and others
                // only once an entry is read.
                for (const ZipEntry& e : zip.entries()) zip.read(e);
              }),
              c.error);
  }
  // Corrupt deflate data is reported as such (zlib's own reason in parentheses).
  EXPECT_TRUE(error_of([&] {
                // Only the start of the message is compared, since the rest depends on where
                // decoding notices the damage.
                const ZipArchive zip = ZipArchive::from_bytes(bad_data);
                zip.read(zip.entries()[0]);
              }).starts_with("entry a.xml"));
}

TEST(ZipReader, TruncatedArchiveNeverReadsPastItsEnd) {
  const std::string text = sample_text();
  const std::string good = ZipBuilder().add("a", text, 8).add("b", "bee", 0).build();
  // Any cut loses the end record, which is the last thing in the archive.
  for (std::size_t cut = 0; cut < good.size(); cut += 97) {
    EXPECT_EQ(error_of([&] { ZipArchive::from_bytes(good.substr(0, cut)); }),
              "not a zip archive (no end of central directory)")
        << cut;
  }
  const ZipArchive whole = ZipArchive::from_bytes(good);
  ASSERT_EQ(whole.entries().size(), 2u);
  EXPECT_EQ(whole.read(whole.entries()[0]), text);
  EXPECT_EQ(whole.read(whole.entries()[1]), "bee");

  // A directory whose sizes or offsets reach past the archive's end is refused when read.
  const std::size_t central = good.find("PK\x01\x02");
  // Writes the value in little-endian order, lowest byte first: 0xFFFFFF00 becomes 00 FF FF FF.
  // The good archive is copied, so each patch stands alone.
  auto patched = [&](std::size_t at, std::uint32_t value) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // In a central header the compressed size is at offset 20 and the local header offset at 42.
  // Both patches hit entry a, whose header comes first.
  const Case lies[] = {
      {"compressed size", patched(central + 20, 0xFFFFFF00u), "entry a is truncated"},
      {"local header offset", patched(central + 42, 0x7FFFFFFFu), "unexpected end of archive"},
  };
  for (const Case& c : lies) {
    // Created outside error_of, so an exception here would fail the test: these false values must
    // not stop the archive from opening.
    const ZipArchive zip = ZipArchive::from_bytes(c.bytes);
    EXPECT_EQ(error_of([&] { zip.read(zip.entries()[0]); }), c.error) << c.what;
  }
}

// One budget shared by several reads stops the read that would pass it, having handed on no
// more than the budget, and every read after it.
TEST(ZipReader, ASharedBudgetStopsReadingAtItsLimit) {
  const std::string text(300000, 'x');
  ReadBudget budget(500000);
  ZipLimits limits;
  // The limits hold a pointer, so the budget must outlive the reads made through this archive.
  limits.budget = &budget;
  const ZipArchive zip =
      ZipArchive::from_bytes(ZipBuilder().add("a", text, 8).add("b", "bee", 0).build(), limits);
  EXPECT_EQ(zip.read(zip.entries()[0]), text);
  // 500000 minus the 300000 bytes just read. The second read needs 300000 again and cannot finish.
  EXPECT_EQ(budget.remaining(), 200000u);
  std::size_t handed = 0;
  EXPECT_THROW(
      zip.read_stream(zip.entries()[0], [&](std::string_view piece) { handed += piece.size(); }),
      ReadBudgetExceeded);
  EXPECT_LE(handed, 200000u);
  EXPECT_TRUE(budget.exceeded());
  // Entry b is only three bytes long, yet it is refused too: once exceeded, the budget stays
  // exceeded.
  EXPECT_THROW(zip.read(zip.entries()[1]), ReadBudgetExceeded);
}

TEST(ZipReader, RefusesBombsAndLiesAboutSizes) {
  // 64 MiB of zeros compress to far less than 1/250 of their size, which is what trips the ratio
  // check.
  const std::string zeros(64 << 20, '\0');
  const ZipArchive bomb = ZipArchive::from_bytes(ZipBuilder().add("bomb", zeros, 93).build());
  EXPECT_EQ(error_of([&] { bomb.read(bomb.entries()[0]); }),
            "entry bomb expands more than 250 times its compressed size (refused as a zip bomb)");

  ZipLimits small;
  small.max_entry_size = 1000;
  const ZipArchive capped =
      ZipArchive::from_bytes(ZipBuilder().add("big", std::string(2000, 'a'), 8).build(), small);
  EXPECT_EQ(error_of([&] { capped.read(capped.entries()[0]); }),
            "entry big is larger than the limit of 1000 bytes");

  ZipBuilderEntry understated{"liar", std::string(5000, 'q'), 8};
  // The stream really holds 5000 bytes, so the reader must compare its output with the declared
  // size while unpacking and not rely on the header.
  understated.declared_size = 10;
  const ZipArchive liar = ZipArchive::from_bytes(ZipBuilder().add(understated).build());
  EXPECT_EQ(error_of([&] { liar.read(liar.entries()[0]); }),
            "entry liar is larger than its declared size");

  ZipBuilderEntry overstated{"short", "abc", 8};
  // The opposite case: the stream ends properly after three bytes, and the message gives both
  // numbers.
  overstated.declared_size = 10;
  const ZipArchive shortfall = ZipArchive::from_bytes(ZipBuilder().add(overstated).build());
  EXPECT_EQ(error_of([&] { shortfall.read(shortfall.entries()[0]); }),
            "entry short is truncated: 3 of 10 bytes");
}

TEST(ZipReader, RefusesEncryptedUnsupportedAndNonUtf8Entries) {
  ZipBuilderEntry encrypted{"secret", "x", 0};
  // Bit 0 of the flags marks an entry as encrypted.
  encrypted.flags = 1;
  // One archive holds all three entries and still opens, so an unreadable entry does not block
  // access to the others.
  const ZipArchive zip = ZipArchive::from_bytes(
      ZipBuilder().add(encrypted).add("ppmd", "x", 98).add("latin1", "caf\xE9", 0).build());
  EXPECT_EQ(error_of([&] { zip.read(zip.entries()[0]); }), "entry secret is encrypted");
  EXPECT_EQ(error_of([&] { zip.read(zip.entries()[1]); }),
            "entry ppmd uses unsupported compression method 98");
  EXPECT_EQ(error_of([&] { zip.read_text(zip.entries()[2]); }), "entry latin1 is not valid UTF-8");
  // The byte E9 alone is not valid UTF-8. Only read_text insists on text; read returns the bytes
  // unchanged.
  EXPECT_EQ(zip.read(zip.entries()[2]), "caf\xE9");
}

TEST(ZipReader, OpenReportsTheSystemError) {
  // No entry is involved yet, so the message is the system's text alone, without a name in front.
  EXPECT_EQ(error_of([] { ZipArchive::open("/nonexistent/file.zip"); }),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tallow::zip
