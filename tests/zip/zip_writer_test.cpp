// Archives the writer makes read back through our reader, stored or deflated, in order.
#include <gtest/gtest.h>

#include <string>

#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

#include "support/zip_builder.h"

namespace tallow::zip {
namespace {

TEST(ZipWriter, EntriesReadBackInOrderWithTheirMethods) {
  std::string big(200'000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  ZipWriter writer;
  writer.add("a.txt", "hello", ZipMethod::Stored);
  writer.add("dir/数据.xml", big);
  writer.add("empty", "");
  const std::string bytes = std::move(writer).finish();
  EXPECT_LT(bytes.size(), big.size() / 2);

  const ZipArchive archive = ZipArchive::from_bytes(bytes);
  ASSERT_EQ(archive.entries().size(), 3u);
  EXPECT_EQ(archive.entries()[0].name, "a.txt");
  EXPECT_EQ(archive.entries()[0].method, 0);
  EXPECT_EQ(archive.entries()[1].method, 8);
  EXPECT_EQ(archive.read(archive.entries()[0]), "hello");
  EXPECT_EQ(archive.read(*archive.find("dir/数据.xml")), big);
  EXPECT_EQ(archive.read(*archive.find("empty")), "");
}

TEST(ZipWriter, RefusesEmptyAndRepeatedNames) {
  ZipWriter writer;
  writer.add("a", "1");
  EXPECT_THROW(writer.add("a", "2"), ZipError);
  EXPECT_THROW(writer.add("", "2"), ZipError);
}

// Untouched entries of an edited package keep their compressed bytes; entries of methods the
// writer does not write are recompressed, so the copy stays readable by every zip reader.
TEST(ZipWriter, CopiesEntriesOfAnotherArchive) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "cell " + std::to_string(i) + " 值;";
  // The builder deflates at level 9, the writer at 6: equal stored bytes mean nothing was redone.
  const std::string source_bytes = testing::ZipBuilder()
                                       .add("stored.xml", "<a/>", 0)
                                       .add("word/document.xml", text, 8)
                                       .add("bzip2.bin", text, 12)
                                       .build();
  const ZipArchive source = ZipArchive::from_bytes(source_bytes);

  ZipWriter writer;
  writer.add("new.xml", "<new/>");
  for (const ZipEntry& e : source.entries()) writer.copy_entry(source, e);
  EXPECT_THROW(writer.copy_entry(source, source.entries()[0]), ZipError);  // repeated name
  const ZipArchive copy = ZipArchive::from_bytes(std::move(writer).finish());

  ASSERT_EQ(copy.entries().size(), 4u);
  EXPECT_EQ(copy.read(*copy.find("new.xml")), "<new/>");
  for (const ZipEntry& e : source.entries()) {
    const ZipEntry* c = copy.find(e.name);
    ASSERT_NE(c, nullptr) << e.name;
    EXPECT_EQ(copy.read(*c), source.read(e)) << e.name;
    EXPECT_EQ(c->crc32, e.crc32) << e.name;
    EXPECT_EQ(c->modified, e.modified) << e.name;
  }
  const ZipEntry& deflated = *copy.find("word/document.xml");
  EXPECT_EQ(deflated.method, 8);
  EXPECT_EQ(copy.read_compressed(deflated),
            source.read_compressed(*source.find("word/document.xml")));
  EXPECT_EQ(copy.find("stored.xml")->method, 0);
  EXPECT_EQ(copy.find("bzip2.bin")->method, 8);
}

// A stream deflated elsewhere is stored as given, with the caller's CRC and size.
TEST(ZipWriter, AddsEntriesTheCallerDeflated) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<c r=\"B" + std::to_string(i) + "\"/>";
  const ZipArchive source =
      ZipArchive::from_bytes(testing::ZipBuilder().add("sheet.xml", text, 8).build());
  const ZipEntry& e = source.entries()[0];
  ZipWriter writer;
  writer.add_deflated("xl/sheet.xml", source.read_compressed(e), e.crc32, text.size());
  const ZipArchive copy = ZipArchive::from_bytes(std::move(writer).finish());
  const ZipEntry& c = *copy.find("xl/sheet.xml");
  EXPECT_EQ(c.method, 8);
  EXPECT_EQ(c.crc32, e.crc32);
  EXPECT_EQ(copy.read(c), text);
}

TEST(ZipWriter, CopyRefusesEntriesItCannotRead) {
  testing::ZipBuilderEntry locked{"secret.xml", "<a/>", 8};
  locked.flags = 1;  // encrypted
  const std::string bytes = testing::ZipBuilder().add(locked).build();
  const ZipArchive source = ZipArchive::from_bytes(bytes);
  ZipWriter writer;
  EXPECT_THROW(writer.copy_entry(source, source.entries()[0]), ZipError);
}

}  // namespace
}  // namespace tallow::zip
