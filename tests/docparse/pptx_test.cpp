/*
 * Builds small PPTX archives in memory, writes them to a temporary directory and checks what the
 * converter makes of them. The helpers nest: run() goes into paragraph(), paragraph() into
 * slide(), and the result becomes a zip entry whose name decides whether it is a slide or a
 * slide's notes. The tests cover slide order, notes, core properties, the caps on slides and on
 * text, and the message for each stage that can fail.
 */
#include "docparse/pptx.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "json/codec.h"
#include "support/zip_builder.h"

namespace tallow::docparse {
namespace {

// The paragraphs go in as raw XML, unescaped, so a test can pass entities such as &amp;amp;
// through to the parser.
std::string slide(std::string_view paragraphs) {
  return R"(<p:sld xmlns:a="a" xmlns:p="p"><p:cSld><p:spTree><p:sp><p:txBody>)" +
         std::string(paragraphs) + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}
std::string run(std::string_view text) { return "<a:r><a:t>" + std::string(text) + "</a:t></a:r>"; }
std::string paragraph(std::string_view runs) { return "<a:p>" + std::string(runs) + "</a:p>"; }

class Pptx : public ::testing::Test {
 protected:
  // The file's stem serves as the title when the core properties give none, hence "deck" in the
  // first test.
  std::filesystem::path write(testing::ZipBuilder& zip, const std::string& name = "deck.pptx") {
    const auto path = dir_.path() / name;
    base::write_file_atomic(path, zip.build());
    return path;
  }
  base::TempDir dir_ = base::TempDir::create();
};

TEST_F(Pptx, SlidesInNumberOrderWithTheirNotes) {
  testing::ZipBuilder zip;
  zip.add("ppt/slides/slide10.xml", slide(paragraph(run("ten"))));
  zip.add("ppt/slides/slide2.xml", slide(paragraph(run("Hello") + run("World"))));
  zip.add("ppt/slides/slide1.xml", slide(paragraph(run("Hel") + run("lo")) + paragraph(run("x"))));
  // This name also reads as number 2. It keeps a section of its own after slide2.xml, and both
  // take the notes of notesSlide2.xml.
  zip.add("ppt/slides/slide02.xml", slide(paragraph(run("two again"))));
  zip.add("ppt/slides/_rels/slide1.xml.rels", "<Relationships/>");
  // Names without a number after "slide" are no slides: they are missing from the count of 4 and
  // their content does no harm.
  zip.add("ppt/slides/slideA.xml", "broken");
  zip.add("ppt/slides/slide.xml", "broken");
  zip.add("ppt/notesSlides/notesSlide2.xml", slide(paragraph(run("note &amp; more"))));
  // Notes of nothing but blanks add no notes mark to slide 10.
  zip.add("ppt/notesSlides/notesSlide10.xml", slide(paragraph(run("  "))));
  // No slide has number 7, so these malformed notes must not make the parse fail.
  zip.add("ppt/notesSlides/notesSlide7.xml", "<broken");
  const ParsedDocument doc = parse_pptx(write(zip));
  EXPECT_EQ(
      json::to_text(doc),
      R"({"mime":"application/vnd.openxmlformats-officedocument.presentationml.presentation",)"
      R"("kind":"pptx","title":"deck","plain_text":"Hel lo x Hello World [备注] note & more )"
      R"(two again [备注] note & more ten","sections":[{"level":0,"title":"第 1 张幻灯片","text":"Hel lo x"},)"
      R"({"level":0,"title":"第 2 张幻灯片","text":"Hello World [备注] note & more"},)"
      R"({"level":0,"title":"第 2 张幻灯片","text":"two again [备注] note & more"},)"
      R"({"level":0,"title":"第 10 张幻灯片","text":"ten"}],)"
      R"("metadata":{"has_notes":"true","slide_count":"4"}})");
}

TEST_F(Pptx, CoreValuesAndCaps) {
  testing::ZipBuilder zip;
  // One slide past the cap of 200. Empty slides still get sections, and slide_count reports all
  // 201.
  for (int i = 1; i <= 201; ++i)
    zip.add("ppt/slides/slide" + std::to_string(i) + ".xml", slide(""));
  // Values are trimmed. The title goes to the document and not into the metadata, and the subject
  // is left out.
  zip.add("docProps/core.xml",
          R"(<cp:coreProperties xmlns:cp="c" xmlns:dc="d" xmlns:dcterms="t"><dc:title> Deck )"
          R"(</dc:title><dc:creator> Ann </dc:creator><dcterms:created>2024-01-02T03:04:05Z)"
          "</dcterms:created><dc:subject>s</dc:subject></cp:coreProperties>");
  const ParsedDocument doc = parse_pptx(write(zip));
  EXPECT_EQ(doc.sections.size(), 200u);
  EXPECT_EQ(doc.sections.back().title, "第 200 张幻灯片");
  EXPECT_EQ(doc.title, "Deck");
  EXPECT_EQ(json::to_text(doc.metadata),
            R"({"created":"2024-01-02T03:04:05Z","creator":"Ann","has_notes":"false",)"
            R"("max_slides":"200","slide_count":"201","truncated":"true"})");

  // The root element is not closed. The creator read before that point is dropped too, the title
  // falls back to the file's stem, and the slides still parse.
  testing::ZipBuilder broken_core;
  broken_core.add("ppt/slides/slide1.xml", slide(""));
  broken_core.add("docProps/core.xml", "<cp:x><dc:creator>A</dc:creator>");
  const ParsedDocument plain = parse_pptx(write(broken_core, "plain.pptx"));
  EXPECT_EQ(plain.title, "plain");
  EXPECT_EQ(plain.metadata.count("creator"), 0u);
}

TEST_F(Pptx, SlideTextIsCutAtFiveThousandCharacters) {
  // The cut is made before the trim. For 5000, 4999 letters and a space fit and the space is
  // trimmed away; for 5001, 5000 letters and a space are one too many, so the space goes and the
  // marker follows.
  for (const auto& [length, cut] : {std::pair{5000, false}, std::pair{5001, true}}) {
    testing::ZipBuilder zip;
    // Each run adds one space: length - 1 characters and the space make `length`.
    zip.add("ppt/slides/slide1.xml", "<a:t>" + std::string(length - 1, 'x') + "</a:t>");
    const ParsedDocument doc = parse_pptx(write(zip));
    const std::string expected =
        cut ? std::string(5000, 'x') + "…(已截断)" : std::string(4999, 'x');
    EXPECT_EQ(doc.sections.at(0).text, expected) << length;
  }
  // The raw text before collapsing: a run with text adds a space and a closed paragraph a newline,
  // while the empty run, the break, the foreign element and the empty paragraph add nothing.
  EXPECT_EQ(
      pptx_slide_text("<p:sld><a:p><a:r><a:t/></a:r><a:t>a</a:t><a:br/><a:fld><a:t>f</a:t></a:fld>"
                      "<x>ignored</x></a:p><a:p/></p:sld>"),
      "a f \n");
}

TEST_F(Pptx, FailuresAreTheirKinds) {
  auto error_of = [&](testing::ZipBuilder& zip) -> std::string {
    try {
      parse_pptx(write(zip));
    } catch (const DocParseError& e) {
      return e.what();
    }
    return "(no error)";
  };
  // Three stages with their own messages: a wrong end tag fails in parsing, an unknown entity in
  // unescaping, and a byte that is not UTF-8 already when the part is read.
  testing::ZipBuilder mismatched;
  mismatched.add("ppt/slides/slide1.xml", "<a:p><a:t>x</a:p>");
  EXPECT_TRUE(
      error_of(mismatched).starts_with("PPTX 解析失败: 解析 ppt/slides/slide1.xml: xml parse: "))
      << error_of(mismatched);
  testing::ZipBuilder entity;
  entity.add("ppt/slides/slide1.xml", "<a:t>&nope;</a:t>");
  EXPECT_TRUE(
      error_of(entity).starts_with("PPTX 解析失败: 解析 ppt/slides/slide1.xml: xml unescape: "))
      << error_of(entity);
  testing::ZipBuilder latin1;
  latin1.add("ppt/slides/slide1.xml", "<a:t>\xE9</a:t>");
  EXPECT_TRUE(error_of(latin1).starts_with("PPTX 解析失败: 读取 ppt/slides/slide1.xml 失败: "))
      << error_of(latin1);

  base::write_file_atomic(dir_.path() / "text.pptx", "plain text");
  try {
    parse_pptx(dir_.path() / "text.pptx");
    // Unlike FAIL(), this does not leave the test, so the missing file below is still checked.
    ADD_FAILURE();
  } catch (const DocParseError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("PPTX 解析失败: 打开 zip 容器失败: "))
        << e.what();
  }
  try {
    // A file that cannot be read gives the general read error, without the PPTX prefix.
    parse_pptx(dir_.path() / "missing.pptx");
    ADD_FAILURE();
  } catch (const DocParseError& e) {
    EXPECT_STREQ(e.what(), "文件读取失败: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace tallow::docparse
