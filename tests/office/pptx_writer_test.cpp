// The PPTX writer: entry order, the slide-dependent parts, which boxes each layout draws with
// which ids and sizes, escaping, entry times, and the empty package.
#include "office/pptx_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace tallow::office {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> names(const zip::ZipArchive& archive) {
  std::vector<std::string> out;
  for (const zip::ZipEntry& e : archive.entries()) out.push_back(e.name);
  return out;
}

// Gives "(missing)" for an absent entry, so a HasSubstr check fails with a readable message. A
// Not(HasSubstr) check would pass on an absent part, so pair it with something that proves the
// part exists, as the entry list comparisons do.
std::string part(const zip::ZipArchive& archive, std::string_view name) {
  const zip::ZipEntry* entry = archive.find(name);
  return entry == nullptr ? std::string("(missing)") : archive.read_text(*entry);
}

// Without a size the writer picks one for the box: the layout cases expect 2400 for content and
// 2800 for a subtitle.
TextBlock text(std::string t, std::optional<double> size = std::nullopt) {
  return TextBlock{std::move(t), size, std::nullopt};
}

// The parts written whatever the number of slides, in package order, with each layout followed by
// its relationships. The tests compare whole vectors, so a reordered part fails just as a lost one
// does.
std::vector<std::string> fixed_entries() {
  std::vector<std::string> out{"[Content_Types].xml",
                               "_rels/.rels",
                               "docProps/app.xml",
                               "docProps/core.xml",
                               "ppt/presentation.xml",
                               "ppt/_rels/presentation.xml.rels",
                               "ppt/presProps.xml",
                               "ppt/tableStyles.xml",
                               "ppt/theme/theme1.xml",
                               "ppt/slideMasters/slideMaster1.xml",
                               "ppt/slideMasters/_rels/slideMaster1.xml.rels"};
  for (int i = 1; i <= 5; ++i) {
    out.push_back(fmt::format("ppt/slideLayouts/slideLayout{}.xml", i));
    out.push_back(fmt::format("ppt/slideLayouts/_rels/slideLayout{}.xml.rels", i));
  }
  return out;
}

TEST(PptxWriterTest, ThreeSlidesNumberTheirPartsIdsAndRelationships) {
  Slide title_only;
  title_only.layout = SlideLayoutType::TitleOnly;
  title_only.title = text("T");
  const zip::ZipArchive archive =
      zip::ZipArchive::from_bytes(write_pptx_package({Slide{}, Slide{}, title_only}));
  std::vector<std::string> expected = fixed_entries();
  for (int k = 1; k <= 3; ++k) {
    expected.push_back(fmt::format("ppt/slides/slide{}.xml", k));
    expected.push_back(fmt::format("ppt/slides/_rels/slide{}.xml.rels", k));
  }
  EXPECT_EQ(names(archive), expected);
  const std::string presentation = part(archive, "ppt/presentation.xml");
  // Slide k gets the id 255 + k and the relationship number 3 + k, so the third slide has 258 and
  // rId6.
  for (const char* id : {R"(id="256" r:id="rId4")", R"(id="257" r:id="rId5")",
                         R"(id="258" r:id="rId6")", R"(cx="12192000" cy="6858000")"}) {
    EXPECT_THAT(presentation, HasSubstr(id));
  }
  const std::string rels = part(archive, "ppt/_rels/presentation.xml.rels");
  EXPECT_THAT(rels, HasSubstr(R"(Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide3.xml")"));
  // A plain substring test: it would also hit rId30, the number of a 27th slide, so it suits only
  // short lists like this one.
  EXPECT_THAT(rels, Not(HasSubstr("rId3")));
  EXPECT_THAT(part(archive, "[Content_Types].xml"), HasSubstr(R"(PartName="/ppt/slides/slide3.xml")"));
  EXPECT_THAT(part(archive, "docProps/app.xml"), HasSubstr("<Slides>3</Slides>"));
  EXPECT_THAT(part(archive, "ppt/slides/_rels/slide3.xml.rels"),
              HasSubstr(R"(Target="../slideLayouts/slideLayout5.xml")"));
  EXPECT_THAT(part(archive, "ppt/slides/_rels/slide1.xml.rels"),
              HasSubstr(R"(Target="../slideLayouts/slideLayout1.xml")"));
  // A blank slide's tree holds only the empty group.
  EXPECT_THAT(part(archive, "ppt/slides/slide1.xml"), Not(HasSubstr("<p:sp>")));
}

struct BoxCase {
  const char* name;
  Slide slide;
  std::vector<std::string> wanted;  // parts of the boxes' XML, in order
  // Counted separately because the ordered search skips whatever lies between two wanted strings
  // and would not notice an extra box.
  std::size_t boxes;
};

TEST(PptxWriterTest, EachLayoutDrawsItsBoxes) {
  Slide content_only;
  content_only.layout = SlideLayoutType::TitleContent;
  content_only.content = text("c");
  Slide two;
  two.layout = SlideLayoutType::TwoContent;
  two.title = text("t");
  two.subtitle = text("ignored");
  two.content_left = text("l");
  // In hundredths of a point this is 1234.5, and the case expects 1234: the half is not rounded
  // up.
  two.content_right = text("r", 12.345);
  Slide subtitle_only;
  subtitle_only.layout = SlideLayoutType::Title;
  // An empty text still draws its box, with an empty run, whereas the unset title draws none and
  // leaves id 2 to the subtitle.
  subtitle_only.subtitle = text("");
  Slide blank_with_title;
  blank_with_title.title = text("not drawn");
  const BoxCase cases[] = {
      {"content only", content_only,
       {R"(id="2" name="Content")", R"(<a:off x="838800" y="1825200"/>)", R"(sz="2400")"}, 1},
      {"two content", two,
       {R"(id="2" name="Title")", R"(id="3" name="ContentLeft")", R"(id="4" name="ContentRight")",
        R"(<a:off x="6173999" y="1825200"/>)", R"(sz="1234")"},
       3},
      {"subtitle without title", subtitle_only,
       {R"(id="2" name="Subtitle")", R"(sz="2800")", "<a:t></a:t>"}, 1},
      {"blank draws nothing", blank_with_title, {}, 0},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xml = build_slide_shapes(c.slide);
    std::size_t at = 0;
    for (const std::string& w : c.wanted) {
      const std::size_t found = xml.find(w, at);
      ASSERT_NE(found, std::string::npos) << w << "\n" << xml;
      // The next search starts at this match, not after it, so a string listed twice in a row
      // would match the same place twice.
      at = found;
    }
    std::size_t count = 0;
    // The closing bracket in the pattern keeps longer element names such as p:spTree and p:spPr
    // out of the count.
    for (std::size_t p = xml.find("<p:sp>"); p != std::string::npos; p = xml.find("<p:sp>", p + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.boxes);
    EXPECT_THAT(xml, Not(HasSubstr("ignored")));
  }
}

TEST(PptxWriterTest, TextAndColourAreEscapedAndLineBreaksReadBack) {
  const std::string xml = build_text_shape_xml(
      7, "Box", -1, 2, 3, 4, 10.5, std::string("A\"B"), "a<b & \"c\" 'd' &amp;\r\nnext");
  // Input that already looks escaped is escaped again, so a reader gets the literal text back. CR
  // and LF become character references because an XML parser would turn the raw pair into a single
  // LF.
  EXPECT_THAT(xml, HasSubstr("<a:t>a&lt;b &amp; &quot;c&quot; &apos;d&apos; &amp;amp;&#13;&#10;next</a:t>"));
  EXPECT_THAT(xml, HasSubstr(R"(<a:srgbClr val="A&quot;B"/>)"));
  EXPECT_THAT(xml, HasSubstr(R"(<a:rPr sz="1050" lang="zh-CN">)"));
  EXPECT_THAT(xml, HasSubstr(R"(<a:off x="-1" y="2"/>)"));
  // 1e12 points would be 1e14 hundredths, more than a 32-bit int holds, so the size stops at that
  // type's maximum.
  EXPECT_THAT(build_text_shape_xml(2, "B", 0, 0, 0, 0, 1e12, std::nullopt, "x"),
              HasSubstr(R"(sz="2147483647")"));
  EXPECT_THAT(build_text_shape_xml(2, "B", 0, 0, 0, 0, 36, std::nullopt, "x"),
              HasSubstr(R"(<a:srgbClr val="000000"/>)"));
  // Each line gets six spaces and ends in a bare LF; the final line break does not open a fourth,
  // blank line.
  EXPECT_EQ(indent_xml_lines("a\r\nb\nc\n"), "      a\n      b\n      c\n");
  EXPECT_EQ(indent_xml_lines(""), "");
}

TEST(PptxWriterTest, EmptyListAndEmptyPackage) {
  const zip::ZipArchive none = zip::ZipArchive::from_bytes(write_pptx_package({}));
  EXPECT_EQ(names(none), fixed_entries());
  EXPECT_THAT(part(none, "docProps/app.xml"), HasSubstr("<Slides>0</Slides>"));
  EXPECT_THAT(part(none, "ppt/_rels/presentation.xml.rels"), Not(HasSubstr("rId4")));
  const zip::ZipArchive empty = zip::ZipArchive::from_bytes(write_empty_pptx_package());
  EXPECT_THAT(part(empty, "docProps/app.xml"), HasSubstr("<Slides>1</Slides>"));
  EXPECT_THAT(part(empty, "ppt/slides/_rels/slide1.xml.rels"),
              HasSubstr("../slideLayouts/slideLayout1.xml"));
  // Every entry carries the time it was written, to the DOS form's two seconds.
  const std::int64_t now = static_cast<std::int64_t>(base::unix_millis(base::now_utc()) / 1000);
  for (const zip::ZipEntry& e : empty.entries()) {
    // A minute leaves room for the two-second rounding and a slow run, while an entry left at the
    // DOS epoch would still fail.
    EXPECT_LE(std::llabs(e.modified - now), 60) << e.name;
  }
}

TEST(PptxWriterTest, DosTimesOfTheZipWriter) {
  const zip::DosDateTime t = zip::DosDateTime::from_unix_seconds(1700000001);  // 2023-11-14 22:13:21
  EXPECT_EQ(t.date, ((2023 - 1980) << 9) | (11 << 5) | 14);
  // Seconds are stored in steps of two, so 21 becomes 10 and the odd second is lost.
  EXPECT_EQ(t.time, (22 << 11) | (13 << 5) | 10);
  // The last value is the first second of 2108, just past the seven-bit year field, which ends at
  // 1980 + 127 = 2107. Times outside the range on either side become midnight of 1980-01-01.
  for (std::int64_t s : {std::int64_t{-5}, std::int64_t{0}, std::int64_t{4354819200}}) {
    const zip::DosDateTime d = zip::DosDateTime::from_unix_seconds(s);
    EXPECT_EQ(d.date, (1 << 5) | 1) << s;
    EXPECT_EQ(d.time, 0) << s;
  }
}

}  // namespace
}  // namespace tallow::office
