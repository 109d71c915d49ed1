// The PDF part from files built object by object (and from LibreOffice's own output where one is
// at hand), the office part by its reading rules and from packages, and the media part of files
// ffmpeg encoded, with ffprobe as the oracle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "file_metadata/media_metadata.h"
#include "file_metadata/office_extractor.h"
#include "file_metadata/pdf_metadata.h"
#include "json/writer.h"
#include "support/external_tools.h"
#include "support/pdf_builder.h"
#include "support/storage_testing.h"
#include "support/zip_builder.h"

namespace tallow::file_metadata {
namespace {

namespace fs = std::filesystem;
using testing::build_pdf;
using testing::run_tool;

// "(none)" is not JSON, so a missing object cannot be mistaken for an empty one, which prints as
// {}.
std::string text_of(const std::optional<json::Object>& object) {
  return object ? json::write(json::Value(*object)) : "(none)";
}


// The position in the vector decides the object number: index 0 is object 1. The kids 3, 4 and 6
// are therefore indexes 2, 3 and 5, and index 4 is object 5, an empty dictionary outside the page
// tree that can be replaced by an Info dictionary. Extra objects start at number 7. Inserting
// anything before them would break the references written in the texts.
std::vector<std::string> page_tree(std::vector<std::string> extra) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Count 3 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
      "<< >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
  };
  objects.insert(objects.end(), extra.begin(), extra.end());
  return objects;
}

TEST(PdfMetadata, InfoEntriesByTheirObjectType) {
  base::TempDir tmp = base::TempDir::create("pdf-meta-");
  // Text strings are decoded by their leading bytes: FEFF marks UTF-16, so 4E2D becomes 中; EFBBBF
  // marks UTF-8, so C3A9 becomes é; without a mark the single byte E9 is é as well. Numbers,
  // booleans and names are turned into JSON strings, with #20 in a name read as a space. The array
  // given for Creator, and the keys Trapped and Custom, leave no entry.
  const struct {
    const char* what;
    std::string info;  // object 5, or empty for no /Info
    // Appended after the six fixed objects, so the first one is object 7. That is where the
    // indirect Title points, and its text must not show up in the result.
    std::vector<std::string> extra;
    // The whole JSON text is compared, keys in alphabetical order, so an unexpected extra entry
    // fails a case too.
    std::string expected;
  } cases[] = {
      {"no Info", "", {}, R"({"pages":3,"pdfVersion":"1.7"})"},
      {"plain literal strings and a date",
       "<< /Title (Plain \\(one\\)) /Author (Ann) /CreationDate (D:20240501080000+08'00') "
       "/Trapped /False /Custom (x) >>",
       {},
       R"({"author":"Ann","createdAt":"D:20240501080000+08'00'","pages":3,"pdfVersion":"1.7",)"
       R"x("title":"Plain (one)"})x"},
      {"UTF-16 and UTF-8 text strings",
       "<< /Title <FEFF00540069007400724E2D> /Subject <EFBBBF C3A9> /Keywords <E9> >>",
       {},
       R"({"keywords":"é","pages":3,"pdfVersion":"1.7","subject":"é","title":"Titr中"})"},
      {"indirect Title is not followed", "<< /Title 7 0 R /Producer (P) >>", {"(Hidden)"},
       R"({"pages":3,"pdfVersion":"1.7","producer":"P"})"},
      {"numbers, booleans and names",
       "<< /Title 0.1 /Author 42 /Subject true /Keywords /Name#20X /Creator [1 2] >>",
       {},
       R"({"author":"42","keywords":"Name X","pages":3,"pdfVersion":"1.7","subject":"true",)"
       R"("title":"0.1"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> objects = page_tree(c.extra);
    // Without an info text the placeholder stays in the file, but the trailer below then names no
    // Info entry, so nothing refers to it.
    if (!c.info.empty()) objects[4] = c.info;
    const fs::path path = tmp.path() / "doc.pdf";
    testing::write_file(path,
                        build_pdf(objects, c.info.empty() ? "/Root 1 0 R" : "/Root 1 0 R /Info 5 0 R"));
    EXPECT_EQ(text_of(extract_pdf_info_metadata(path)), c.expected) << c.what;
  }
}

TEST(PdfMetadata, NotAPdf) {
  base::TempDir tmp = base::TempDir::create("pdf-meta-");
  // The extension alone is not enough. Plain text and a path that does not exist both give no
  // object, and neither may throw.
  testing::write_file(tmp.path() / "notes.pdf", "just some words\nand more words\n");
  EXPECT_EQ(text_of(extract_pdf_info_metadata(tmp.path() / "notes.pdf")), "(none)");
  EXPECT_EQ(text_of(extract_pdf_info_metadata(tmp.path() / "missing.pdf")), "(none)");
}

// ---- office document properties ----

std::string core_part(const std::string& body) {
  // The root declares the prefixes cp, dc and dcterms, which the bodies passed in rely on.
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
         R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/">)" +
         body + "</cp:coreProperties>";
}

std::string app_part(const std::string& body) {
  // A default namespace covers the elements here, so bodies use bare names such as Company or
  // Words.
  return R"(<?xml version="1.0"?><Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">)" +
         body + "</Properties>";
}

// `xml` cut off right after `mark`.
std::string broken_off(const std::string& xml, const std::string& mark) {
  // The first occurrence counts and the mark itself is kept, so it must occur in the text. With
  // "Ann</dc:" the result stops inside the end tag of the creator element.
  return xml.substr(0, xml.find(mark) + mark.size());
}

TEST(OfficeProperties, ReadingRulesOfOnePart) {
  // A text that is wholly an integer becomes a JSON number: 007 gives 7 and +5 gives 5. The text
  // 1.5 and the twenty nines, too large for 64 bits, stay strings. An unknown entity costs only
  // the element it stands in, and reading goes on with the creator. After a comment the rest of
  // the text is ignored, CDATA counts as no text, and a repeated element overwrites the earlier
  // value.
  const struct {
    const char* what;
    std::string xml;
    // Tells the reader which element names to expect: dc:creator becomes author in the core part,
    // Company becomes company in the app part.
    PropertiesPart part;
    const char* expected;
  } cases[] = {
      {"trimmed text", core_part("<dc:title>\n  Quarterly report \n</dc:title>"),
       PropertiesPart::Core, R"({"title":"Quarterly report"})"},
      {"integers and strings",
       core_part("<dc:title>2024</dc:title><dc:subject>007</dc:subject><dc:description>+5"
                 "</dc:description><cp:keywords>99999999999999999999</cp:keywords>"
                 "<cp:category>1.5</cp:category><cp:revision>12</cp:revision>"
                 "<dc:creator>Ann</dc:creator><dcterms:created>2024-05-01T08:00:00Z"
                 "</dcterms:created>"),
       PropertiesPart::Core,
       R"({"author":"Ann","category":"1.5","createdAt":"2024-05-01T08:00:00Z","description":5,)"
       R"("keywords":"99999999999999999999","revisions":12,"subject":7,"title":2024})"},
      {"entities", core_part("<dc:title>A &amp; B &#x4E2D;&#25991;</dc:title>"),
       PropertiesPart::Core, R"({"title":"A & B 中文"})"},
      {"an unknown entity skips that text",
       core_part("<dc:title>A &nbsp; B</dc:title><dc:creator>Ann</dc:creator>"),
       PropertiesPart::Core, R"({"author":"Ann"})"},
      {"CDATA only", core_part("<dc:title><![CDATA[Hidden]]></dc:title>"), PropertiesPart::Core,
       "{}"},
      {"a comment splits the text", core_part("<dc:title>A<!-- note -->B</dc:title>"),
       PropertiesPart::Core, R"({"title":"A"})"},
      {"empty element", core_part("<dc:title/><dc:subject></dc:subject>"), PropertiesPart::Core,
       "{}"},
      {"the later of two elements",
       app_part("<Company>First</Company><Company>Second</Company><pages>3</pages><Pages>4"
                "</Pages><TitlesOfParts><vt:lpstr>Sheet1</vt:lpstr></TitlesOfParts>"),
       PropertiesPart::App, R"({"company":"Second","pages":4})"},
      {"a break keeps what came before",
       broken_off(core_part("<dc:title>Kept</dc:title><dc:creator>Ann</dc:creator>"), "Ann</dc:"),
       PropertiesPart::Core, R"({"author":"Ann","title":"Kept"})"},
      {"a mismatched end tag ends the part",
       core_part("<dc:title>Kept</dc:subject><dc:creator>Ann</dc:creator>"), PropertiesPart::Core,
       R"({"title":"Kept"})"},
  };
  for (const auto& c : cases) {
    json::Object out;
    // Values are stored as their text is read, not when the end tag is accepted. That is why "Ann"
    // survives a cut inside its end tag, and "Kept" survives a wrong end tag while the creator
    // after it is lost.
    read_properties_part(c.xml, c.part, out);
    EXPECT_EQ(json::write(json::Value(out)), c.expected) << c.what;
  }
}

TEST(OfficeProperties, Packages) {
  base::TempDir tmp = base::TempDir::create("office-props-");
  const auto package = [&](const std::string& name, testing::ZipBuilder zip) {
    const fs::path path = tmp.path() / name;
    testing::write_file(path, zip.build());
    return text_of(extract_office_document_properties(path));
  };
  // Both parts end up in one object: the title comes from core.xml, the application and the word
  // count from app.xml.
  EXPECT_EQ(package("both.docx", testing::ZipBuilder()
                                     .add("[Content_Types].xml", "<Types/>")
                                     .add("docProps/core.xml", core_part("<dc:title>T</dc:title>"))
                                     .add("docProps/app.xml",
                                          app_part("<Application>LibreOffice</Application>"
                                                   "<Words>10</Words>"))),
            R"({"application":"LibreOffice","title":"T","words":10})");
  // One part is enough, and the package needs no content types entry to be read.
  EXPECT_EQ(package("core-only.pptx",
                    testing::ZipBuilder().add("docProps/core.xml",
                                              core_part("<dc:creator>B</dc:creator>"))),
            R"({"author":"B"})");
  // An OpenDocument package keeps its properties in meta.xml, so despite the .docx name neither of
  // the two parts is found.
  EXPECT_EQ(package("odf.docx", testing::ZipBuilder().add("meta.xml", "<office:document-meta/>")),
            "(none)");
  // When the parts yield no value the result is no object at all, whereas read_properties_part on
  // its own leaves an empty one.
  EXPECT_EQ(package("empty-title.docx",
                    testing::ZipBuilder().add("docProps/core.xml", core_part("<dc:title/>"))),
            "(none)");
  // These four bytes open the compound files of older Office versions. Being no zip archive, the
  // file gives no object and no exception.
  testing::write_file(tmp.path() / "legacy.doc", "\xD0\xCF\x11\xE0 not a zip");
  EXPECT_EQ(text_of(extract_office_document_properties(tmp.path() / "legacy.doc")), "(none)");
}

TEST(OfficeProperties, DocumentMadeByLibreOffice) {
  base::TempDir tmp = base::TempDir::create("office-props-lo-");
  testing::write_file(tmp.path() / "memo.txt", "Hello from a memo\n");
  try {
    // A profile inside the temporary directory keeps this run apart from a LibreOffice session the
    // user may have open.
    run_tool({"soffice", "-env:UserInstallation=file://" + (tmp.path() / "profile").string(),
              "--headless", "--convert-to", "docx", "--outdir", tmp.path().string(),
              (tmp.path() / "memo.txt").string()});
  } catch (const std::exception& e) {
    // run_tool reports trouble by throwing, so a machine without a working soffice skips the test
    // instead of failing it.
    GTEST_SKIP() << e.what();
  }
  const std::string text = text_of(extract_office_document_properties(tmp.path() / "memo.docx"));
  // The closing quote is left out of the search text so that whatever follows the name is
  // accepted.
  EXPECT_NE(text.find(R"("application":"LibreOffice)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("revisions":0)"), std::string::npos) << text;
}

// ---- media ----

TEST(MediaMetadata, EncodedByFfmpegAgreeWithFfprobe) {
  base::TempDir tmp = base::TempDir::create("media-meta-");
  // The extension in the name chooses the container. An empty codec list leaves the encoder to
  // ffmpeg's default for that container.
  const struct {
    const char* name;
    std::vector<std::string> codec;
  } files[] = {
      {"tone.wav", {}},
      {"tone.flac", {}},
      {"tone.ogg", {"-c:a", "libvorbis"}},
      {"tone.opus", {"-c:a", "libopus"}},
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {"tone.m4a", {"-c:a", "aac"}},
  };
  for (const auto& f : files) {
    const fs::path path = tmp.path() / f.name;
    std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000:duration=65.5", "-ac",
                                     "2"};
    // ffmpeg applies options to the next file on its command line, so the codec has to come before
    // the output path.
    argv.insert(argv.end(), f.codec.begin(), f.codec.end());
    argv.push_back(path.string());
    run_tool(argv);
    const std::string probe =
        run_tool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                  "stream=sample_rate,channels", "-of", "csv=p=0", path.string()});
    const auto media = extract_media_metadata(path);
    // Stops the test before the dereference below if nothing was extracted.
    ASSERT_TRUE(media) << f.name;
    const std::string text = json::write(json::Value(*media));
    // ffprobe prints "sample_rate,channels".
    const std::string rate = probe.substr(0, probe.find(','));
    EXPECT_NE(text.find(R"("sampleRate":)" + rate), std::string::npos) << f.name << " " << text;
    EXPECT_NE(text.find(R"("channels":2)"), std::string::npos) << f.name << " " << text;
    // The tone lasts 65.5 seconds. The fraction is dropped, and rounding up to 00:01:06 would
    // fail.
    EXPECT_NE(text.find(R"("duration":"00:01:05")"), std::string::npos) << f.name << " " << text;
    EXPECT_NE(text.find(R"(kbps")"), std::string::npos) << f.name << " " << text;
  }
  const auto wav = extract_media_metadata(tmp.path() / "tone.wav");
  // Uncompressed sound makes the bitrate exact: 48000 samples times 2 channels times 16 bits is
  // 1536000 bits a second, or 1536 kbps.
  EXPECT_EQ(json::write(json::Value(*wav)),
            R"({"bitrate":"1536 kbps","channels":2,"codec":"WAV","duration":"00:01:05",)"
            R"("sampleRate":48000})");
  // Mixed case in the extension must still be recognised as MP3. The rename takes tone.mp3 away,
  // so later steps cannot use that name.
  fs::rename(tmp.path() / "tone.mp3", tmp.path() / "song.Mp3");
  EXPECT_NE(text_of(extract_media_metadata(tmp.path() / "song.Mp3")).find(R"("codec":"MP3")"),
            std::string::npos);

  run_tool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.5",
            (tmp.path() / "short.flac").string()});
  // Half a second contains no whole second, and the entry is then left out rather than written as
  // 00:00:00.
  EXPECT_EQ(text_of(extract_media_metadata(tmp.path() / "short.flac")).find("duration"),
            std::string::npos);
  run_tool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1",
            (tmp.path() / "clip.mkv").string()});
  EXPECT_EQ(text_of(extract_media_metadata(tmp.path() / "clip.mkv")), "(none)");
  // The same bytes gave a full result under the name tone.wav, so the extension decides whether a
  // file is read, not its content.
  fs::copy_file(tmp.path() / "tone.wav", tmp.path() / "noextension");
  EXPECT_EQ(text_of(extract_media_metadata(tmp.path() / "noextension")), "(none)");
}

TEST(MediaMetadata, DurationText) {
  // 205 seconds are 3 minutes and 25 seconds. Hours do not wrap at 24 and may take three digits:
  // 360000 / 3600 is 100.
  EXPECT_EQ(media_duration_text(205), "00:03:25");
  EXPECT_EQ(media_duration_text(360000), "100:00:00");
  EXPECT_EQ(media_duration_text(59), "00:00:59");
}

}  // namespace
}  // namespace tallow::file_metadata
