// Archives the writer makes read back through our reader, stored or deflated, in order.
#include <gtest/gtest.h>

#include <string>

#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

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

}  // namespace
}  // namespace tallow::zip
