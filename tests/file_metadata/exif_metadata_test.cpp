// The image part from photographs written by exiftool, and the text forms of single tags from
// TIFF structures built byte by byte where exiftool would normalise the value.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "file_metadata/exif_metadata.h"
#include "json/writer.h"
#include "support/external_tools.h"
#include "support/storage_testing.h"

namespace tallow::file_metadata {
namespace {

namespace fs = std::filesystem;
using testing::run_tool;

// The whole object is compared as one text, so a tag that should have been left out fails a test
// as surely as a wrong value.
std::string exif_text(const fs::path& path) {
  const auto object = extract_exif_metadata(path);
  return object ? json::write(json::Value(*object)) : "(none)";
}

// GoogleTest builds a new fixture object for each test, so every test works in its own temporary
// directory and images of the same name cannot meet.
struct ExifFiles : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("exif-test-");
  // Makes a single red frame of 16 by 8 pixels. ffmpeg picks the encoder from the extension in the
  // name, while format only selects the pixel layout, so the two must agree.
  fs::path image(const std::string& name, const std::string& format) {
    const fs::path path = tmp.path() / name;
    run_tool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=red:s=16x8",
              "-frames:v", "1", "-pix_fmt", format == "tiff" ? "rgb24" : "yuvj420p",
              path.string()});
    return path;
  }
  void exiftool(const fs::path& path, std::vector<std::string> tags) {
    // Editing in place avoids the backup copy exiftool would otherwise leave beside the image. The
    // path goes last, after the tag assignments.
    std::vector<std::string> argv = {"exiftool", "-q", "-overwrite_original"};
    argv.insert(argv.end(), tags.begin(), tags.end());
    argv.push_back(path.string());
    run_tool(argv);
  }
};

TEST_F(ExifFiles, PhotographWrittenByExiftool) {
  const fs::path jpg = image("photo.jpg", "jpg");
  EXPECT_EQ(exif_text(jpg), "(none)");  // a JPEG without EXIF data
  exiftool(jpg, {"-DateTimeOriginal=2023:07:15 08:30:05", "-Make=Canon", "-Model=EOS 5D",
                 "-ISO=100 200", "-FNumber=28/10", "-ExposureTime=10/1250",
                 "-GPSLatitude=31 14 0", "-GPSLatitudeRef=S", "-GPSLongitude=121 28 30",
                 "-GPSLongitudeRef=W", "-ExifImageWidth=4000", "-ExifImageHeight=3000"});
  // The oracle agrees on the stored values.
  EXPECT_NE(run_tool({"exiftool", "-v3", jpg.string()}).find("ExposureTime = 0.008 (10/1250)"),
            std::string::npos);
  // Latitude is 31 + 14/60 = 31.233333 and longitude 121 + 28/60 + 30/3600 = 121.475, both negated
  // by the references S and W. The exposure 10/1250 is reduced to 1/125. The resolution comes from
  // the two Exif size tags, not from the 16 by 8 pixels actually stored.
  EXPECT_EQ(exif_text(jpg),
            R"({"aperture":"2.8","camera":"\"Canon\" \"EOS 5D\"","exposure":"1/125",)"
            R"("gps":"-31.233333,-121.475000","iso":"100, 200","resolution":"4000x3000",)"
            R"("takenAt":"2023-07-15 08:30:05"})");
}

TEST_F(ExifFiles, TiffWithBlankDateAndPrimaryImageSize) {
  const fs::path tif = image("scan.tiff", "tiff");
  // The # turns off exiftool's value conversion, so the blanks are stored as they are instead of
  // being rejected as a date.
  exiftool(tif, {"-IFD0:ModifyDate#=                   ", "-Make=Nikon", "-ISO=400",
                 "-ExposureTime=2/3", "-FNumber=4"});
  // No Exif size was written, so the resolution falls back to the size of the TIFF image itself.
  // The blank date is reported as "unknown" rather than left out.
  EXPECT_EQ(exif_text(tif),
            R"({"aperture":"4","camera":"\"Nikon\"","exposure":"1/1.5","iso":"400",)"
            R"("resolution":"16x8","takenAt":"unknown"})");
}

TEST_F(ExifFiles, NoImageAtAll) {
  const fs::path text = tmp.path() / "x.jpg";
  testing::write_file(text, "not a picture");
  EXPECT_EQ(exif_text(text), "(none)");
  EXPECT_EQ(exif_text(tmp.path() / "missing.jpg"), "(none)");
}

// ---- tags built byte by byte (little-endian TIFF) ----

struct Tag {
  std::uint16_t ifd;  // 0: IFD0, 1: Exif IFD, 2: GPS IFD
  std::uint16_t tag;
  std::uint16_t type;
  // Counts values, not bytes: one rational is 1 here but takes eight bytes of data, and a text
  // counts its closing zero byte.
  std::uint32_t count;
  std::string data;
};

// Writes the lowest byte first, as little-endian TIFF needs: 0x8769 in two bytes becomes 69 87.
void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string rationals(std::vector<std::pair<std::uint32_t, std::uint32_t>> values) {
  std::string out;
  for (auto [n, d] : values) {
    put(out, n, 4);
    put(out, d, 4);
  }
  return out;
}

// A TIFF whose IFD0 points to an Exif IFD and a GPS IFD holding the given tags.
std::string tiff_with(const std::vector<Tag>& tags) {
  // The ifd number is used as an index and must be 0, 1 or 2. Tags keep the order given, which
  // TIFF wants ascending; the two pointers added below are higher than the IFD0 tags used in the
  // tests.
  std::vector<Tag> ifds[3];
  for (const Tag& t : tags) ifds[t.ifd].push_back(t);
  // The pointers start without data because the offsets are not known yet; they are filled in when
  // the entries are written.
  ifds[0].push_back({0, 0x8769, 4, 1, ""});
  ifds[0].push_back({0, 0x8825, 4, 1, ""});
  std::string out = "II*";
  // Added separately because a zero byte inside the literal would end the string assigned above.
  out += '\0';
  put(out, 8, 4);
  std::uint32_t offsets[3];
  // Layout: the three IFD tables first, then every value longer than four bytes.
  std::uint32_t at = 8;
  // A table takes 2 bytes for its count, 12 for each entry and 4 for the link to the next table.
  // With one Exif tag and no others, IFD0 has two entries and takes 30 bytes, so the offsets are
  // 8, 38 and 56, and the values start at 62.
  for (int i = 0; i < 3; ++i) {
    offsets[i] = at;
    at += 2 + 12 * static_cast<std::uint32_t>(ifds[i].size()) + 4;
  }
  std::string values;
  for (int i = 0; i < 3; ++i) {
    put(out, ifds[i].size(), 2);
    for (Tag t : ifds[i]) {
      if (t.tag == 0x8769) put(t.data, offsets[1], 4);
      if (t.tag == 0x8825) put(t.data, offsets[2], 4);
      put(out, t.tag, 2);
      put(out, t.type, 2);
      put(out, t.count, 4);
      // TIFF keeps a value of up to four bytes in the entry itself, padded with zeros. A longer
      // one is replaced by its file offset: the end of the tables plus the bytes of values
      // gathered so far.
      if (t.data.size() <= 4) {
        std::string inline_value = t.data;
        inline_value.resize(4, '\0');
        out += inline_value;
      } else {
        put(out, at + values.size(), 4);
        values += t.data;
      }
    }
    // A zero link ends the chain, so the Exif and GPS tables are reached only through the pointers
    // in IFD0.
    put(out, 0, 4);
  }
  return out + values;
}

TEST(ExifTextForms, SingleTags) {
  base::TempDir tmp = base::TempDir::create("exif-forms-");
  const auto exposure = [](std::uint32_t n, std::uint32_t d) {
    return Tag{1, 0x829A, 5, 1, rationals({{n, d}})};
  };
  const auto ascii = [](std::uint16_t ifd, std::uint16_t tag, std::string text) {
    // Taken before the text is moved from, after which its size could no longer be relied on.
    const auto count = static_cast<std::uint32_t>(text.size());
    return Tag{ifd, tag, 2, count, std::move(text)};
  };
  const auto gps = [](std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v) {
    const auto count = static_cast<std::uint32_t>(v.size());
    return Tag{2, tag, 5, count, rationals(std::move(v))};
  };
  // Exposures below one second are written as 1/x with x = d/n, so 2/3 gives 1/1.5; from one
  // second on they are decimals, and zero keeps its stored form. Only an upper-case S or W negates
  // a coordinate. A latitude without three values counts as 0, and a pair that is 0 in both gives
  // no entry.
  const struct {
    const char* what;
    // Texts with a closing zero byte are built with an explicit length, since the constructor
    // would otherwise stop before that byte: 19 date characters and the zero make 20.
    std::vector<Tag> tags;
    const char* expected;
  } cases[] = {
      {"1/250", {exposure(1, 250)}, R"({"exposure":"1/250"})"},
      {"10/1250", {exposure(10, 1250)}, R"({"exposure":"1/125"})"},
      {"2/3", {exposure(2, 3)}, R"({"exposure":"1/1.5"})"},
      {"2/1", {exposure(2, 1)}, R"({"exposure":"2"})"},
      {"5/2", {exposure(5, 2)}, R"({"exposure":"2.5"})"},
      {"0/1", {exposure(0, 1)}, R"({"exposure":"0/1"})"},
      {"FNumber 28/10", {{1, 0x829D, 5, 1, rationals({{28, 10}})}}, R"({"aperture":"2.8"})"},
      {"FNumber 0/0", {{1, 0x829D, 5, 1, rationals({{0, 0}})}}, R"({"aperture":"NaN"})"},
      {"date only in IFD0",
       {ascii(0, 0x0132, std::string("2021:01:02 03:04:05\0", 20))},
       R"({"takenAt":"2021-01-02 03:04:05"})"},
      {"date with colons in the blank slots",
       {ascii(1, 0x9003, std::string("    :  :     :  :  \0", 20))},
       R"({"takenAt":"unknown"})"},
      {"short date keeps its quoted form",
       {ascii(1, 0x9003, std::string("2021:01:02\0", 11))},
       R"({"takenAt":"\"2021:01:02\""})"},
      {"maker with a quote and a control byte",
       {ascii(0, 0x010F, std::string("A\"b\x01\0", 5))},
       R"({"camera":"\"A\\\"b\\x01\""})"},
      {"GPS north-east",
       {gps(2, {{31, 1}, {14, 1}, {0, 1}}), ascii(2, 1, std::string("S\0", 2)),
        gps(4, {{121, 1}, {28, 1}, {30, 1}}), ascii(2, 3, std::string("E\0", 2))},
       R"({"gps":"-31.233333,121.475000"})"},
      {"lower-case reference does not negate",
       {gps(2, {{1, 1}, {0, 1}, {0, 1}}), ascii(2, 1, std::string("s\0", 2)),
        gps(4, {{2, 1}, {0, 1}, {0, 1}})},
       R"({"gps":"1.000000,2.000000"})"},
      {"both coordinates 0", {gps(2, {{0, 1}, {0, 1}, {0, 1}}), gps(4, {{0, 1}, {0, 1}, {0, 1}})},
       "(none)"},
      {"latitude of two values counts as 0",
       {gps(2, {{5, 1}, {0, 1}}), gps(4, {{2, 1}, {0, 1}, {0, 1}})},
       R"({"gps":"0.000000,2.000000"})"},
      {"width without a height", {{1, 0xA002, 4, 1, std::string("\x10\0\0\0", 4)}}, "(none)"},
  };
  for (const auto& c : cases) {
    const fs::path path = tmp.path() / "t.tif";
    testing::write_file(path, tiff_with(c.tags));
    EXPECT_EQ(exif_text(path), c.expected) << c.what;
  }
}

TEST(ExifTextForms, AValueOutsideTheFileGivesNothing) {
  base::TempDir tmp = base::TempDir::create("exif-forms-");
  // The maker is the only value stored outside the tables, so it ends the file. Cutting 10 bytes
  // leaves 30 of its 40 while the tables stay whole, and the result must be nothing rather than a
  // shortened name.
  std::string tiff = tiff_with({{0, 0x010F, 2, 40, std::string(40, 'x')}});
  tiff.resize(tiff.size() - 10);  // the maker's bytes end past the file
  testing::write_file(tmp.path() / "t.tif", tiff);
  EXPECT_EQ(exif_text(tmp.path() / "t.tif"), "(none)");
}

}  // namespace
}  // namespace tallow::file_metadata
