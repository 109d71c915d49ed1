// Find-and-replace, formatting and the HTML view of stored documents through the test host, with
// PLOVERKIT_BIN naming our own office tool: the documents really change, and only where asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "commands_office/office_testhost.h"
#include "support/build_paths.h"
#include "support/fake_office_tool.h"
#include "support/testhost_client.h"
#include "zip/zip_reader.h"

namespace tallow {
namespace {

using testing::FakeOfficeTool;
using testing::first;
using testing::js;
using testing::Testhost;
using ::testing::HasSubstr;
using ::testing::Not;

// Imports office fixtures into a signed-in host, has the real tool edit, format or read them or
// build a new deck, and checks the replies and the stored packages. bytes_json turns a file into
// the number array that import_resources takes; import_fixture returns the resource id, stored
// turns that id into a path, and part unpacks one part of the package there. StoredDocuments holds
// the tool, the host and the workspace id, and is signed in once constructed. Each test makes its
// own, so no document carries over to another test.
std::string bytes_json(const std::string& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ",";
    // The cast keeps bytes from 0x80 up positive where char is signed: 0xD0 has to become 208, not
    // -48. "PK" gives [80,75], and an empty file gives [].
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

// The part must exist, since the result of find is dereferenced unchecked and is null for a
// missing name. Assert its presence first where that is in doubt.
std::string part(const std::string& package, const std::string& name) {
  const zip::ZipArchive zip = zip::ZipArchive::open(package);
  return zip.read(*zip.find(name));
}

struct StoredDocuments {
  // Members are constructed in the order of declaration, so the tool is in place before the host
  // starts and reads its environment. Moving host above tool would break that.
  FakeOfficeTool tool{FakeOfficeTool::Presence::Real};
  Testhost host;
  std::string ws;

  StoredDocuments() {
    EXPECT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
                HasSubstr(R"("ok":true)"));
    ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  }
  std::string import_fixture(const std::string& name) {
    const std::string bytes = base::read_file(tallow::testing::fixtures_dir() / "ploverkit" / name);
    return first(host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                                     R"(","files":[{"fileName":)" + js(name) +
                                                     R"(,"bytes":)" + bytes_json(bytes) + "}]}}"),
                 "id");
  }
  // Gives the path of the stored file itself; reading it after a command shows what that command
  // left on disk.
  std::string stored(const std::string& id) {
    return first(host.invoke("resolve_blob_path",
                             R"({"workspaceId":")" + ws + R"(","resourceId":")" + id + R"("})"),
                 "value");
  }
  // Two fields without braces, because edit_office_document takes them at the top level and
  // format_office_document inside params.
  std::string ids(const std::string& id) {
    return R"("workspaceId":")" + ws + R"(","resourceId":")" + id + R"(")";
  }
};

TEST(TesthostRealOfficeTool, FindAndReplaceChangesEachKindInPlace) {
  StoredDocuments d;
  struct Case {
    std::string fixture, find, replace, part, changed, wanted;
  } cases[] = {
      {"licenses.docx", "free software foundation", "FSF", "word/document.xml", "2",
       "We, the FSF, use"},
      {"licenses.xlsx", "copyleft", "share-alike", "xl/worksheets/sheet1.xml", "3",
       R"(<t xml:space="preserve">share-alike</t>)"},
      {"licenses.pptx", "Source", "Quell", "ppt/slides/slide1.xml", "1", "<a:t>Quell Code</a:t>"},
  };
  for (const Case& c : cases) {
    const std::string id = d.import_fixture(c.fixture);
    const std::string reply = d.host.invoke(
        "edit_office_document", "{" + d.ids(id) + R"(,"operation":"find_replace","findText":)" +
                                    js(c.find) + R"(,"replaceText":)" + js(c.replace) + "}");
    // The comma after the count closes the number: an expected 2 does not match 23.
    EXPECT_THAT(reply, HasSubstr(R"("ok":true,"operation":"find_replace","changedCount":)" +
                                 c.changed + ","))
        << c.fixture << reply;
    // The same id is resolved again after the edit, so the new text must be in the stored document
    // and not in a copy. For the Word file the words around FSF are compared as well, which shows
    // that they survived the replacement.
    EXPECT_THAT(part(d.stored(id), c.part), HasSubstr(c.wanted)) << c.fixture;
  }
}

TEST(TesthostRealOfficeTool, FormattingAppliesToTheMatchingParagraphsAndCells) {
  StoredDocuments d;
  const std::string doc = d.import_fixture("licenses.docx");
  const std::string reply = d.host.invoke(
      "format_office_document", R"({"params":{)" + d.ids(doc) +
                                    R"(,"findText":"preamble","fontSize":14,"fontColor":"#336699",)"
                                    R"("textAlign":"center","lineHeight":1.5}})");
  EXPECT_THAT(reply, HasSubstr(R"("ok":true,"operation":"set_format","changedCount":1,)")) << reply;
  const std::string body = part(d.stored(doc), "word/document.xml");
  // WordprocessingML counts font size in half-points, so 14 points are written as 28, and the
  // colour loses its number sign.
  EXPECT_THAT(body, HasSubstr(R"(<w:color w:val="336699"/><w:sz w:val="28"/>)"));
  EXPECT_THAT(body, HasSubstr(R"(<w:jc w:val="center"/>)"));

  // A workbook cannot take a line spacing: every command fails and the file is put back.
  const std::string book = d.import_fixture("licenses.xlsx");
  // All bytes are kept for the comparison after the failure; comparing one part would miss a
  // change elsewhere in the package.
  const std::string before = base::read_file(d.stored(book));
  const std::string failed =
      d.host.invoke("format_office_document",
                    R"({"params":{)" + d.ids(book) + R"(,"findText":"GPL","lineHeight":2}})");
  EXPECT_THAT(failed, HasSubstr(R"("reason":"all_failed")")) << failed;
  // The request says lineHeight, but the message comes from the tool, which calls the property
  // lineSpacing.
  EXPECT_THAT(failed, HasSubstr("lineSpacing does not apply to a cell"));
  EXPECT_EQ(base::read_file(d.stored(book)), before);
  // The same workbook is used again, so the restored file must still open and take a valid format.
  const std::string sized =
      d.host.invoke("format_office_document",
                    R"({"params":{)" + d.ids(book) + R"(,"findText":"GPL","fontSize":16}})");
  EXPECT_THAT(sized, HasSubstr(R"("changedCount":2,)")) << sized;  // GPL-3 and LGPL-2.1
  // SpreadsheetML gives font size in whole points, so 16 stays 16, unlike the doubled value in the
  // Word file.
  EXPECT_THAT(part(d.stored(book), "xl/styles.xml"), HasSubstr(R"(<sz val="16"/>)"));
}

TEST(TesthostRealOfficeTool, MarkdownBecomesAPresentationOfOneSlidePerHeading) {
  StoredDocuments d;
  // In a raw literal \n stays two characters and reaches the host as a JSON escape, which becomes
  // the line break that separates the markdown blocks.
  const std::string reply = d.host.invoke(
      "create_office_from_markdown",
      R"({"params":{"workspaceId":")" + d.ws +
          R"(","fileName":"plan.pptx","markdown":"# Plan & scope\n\nIntro: 1 < 2\n\n- one\n- two\n\n# Next\n\nLater","format":"pptx"}})");
  ASSERT_THAT(reply, HasSubstr(R"("format":"pptx","bytesWritten":)")) << reply;
  const std::string file = d.stored(first(reply, "id"));
  const zip::ZipArchive zip = zip::ZipArchive::open(file);
  // Has to stop the test on failure, because part dereferences the entry for slide2.xml further
  // down.
  ASSERT_NE(zip.find("ppt/slides/slide2.xml"), nullptr);
  EXPECT_EQ(zip.find("ppt/slides/slide3.xml"), nullptr);
  const std::string first_slide = part(file, "ppt/slides/slide1.xml");
  // Ampersand and less-than sign must be escaped in the slide's XML, or the part would no longer
  // parse.
  EXPECT_THAT(first_slide, HasSubstr("<a:t>Plan &amp; scope</a:t>"));
  EXPECT_THAT(first_slide, HasSubstr("<a:t>Intro: 1 &lt; 2</a:t>"));
  EXPECT_THAT(part(file, "ppt/slides/slide2.xml"), HasSubstr("<a:t>Later</a:t>"));
  // A package names the content type of its parts in this list; a slide missing from it would not
  // be recognised as one.
  EXPECT_THAT(part(file, "[Content_Types].xml"), HasSubstr(R"(PartName="/ppt/slides/slide2.xml")"));

  // The tool reads its own deck back: each body line is a paragraph of the second shape.
  const std::string hits = d.host.invoke(
      "ploverkit_run", R"({"subcommand":"query","args":[)" + js(file) +
                           R"(,"paragraph","--find","o","--json"]})");
  // The body of slide one has three lines: "Intro: 1 < 2", "• one" and "• two". Each contains an
  // o, so p[2] is the line "• one".
  EXPECT_THAT(hits, HasSubstr(R"(/slide[1]/shape[2]/p[2])")) << hits;
  EXPECT_THAT(hits, HasSubstr("• two")) << hits;
}

TEST(TesthostRealOfficeTool, ToolRunsThroughTheInterfaceCommand) {
  StoredDocuments d;
  const std::string doc = d.import_fixture("licenses.pptx");
  // The stored path can be handed straight to the tool command, which accepts files from the
  // host's own data folder.
  const std::string html = d.host.invoke(
      "ploverkit_run",
      R"({"subcommand":"view","args":[)" + js(d.stored(doc)) + R"(,"html"]})");
  EXPECT_THAT(html, HasSubstr("Debian Free Software Guidelines")) << html;
  EXPECT_THAT(html, Not(HasSubstr("<script")));
  const std::string dumped = d.host.invoke(
      "ploverkit_run", R"({"subcommand":"dump","args":[)" + js(d.stored(doc)) + R"(,"--json"]})");
  // The tool's JSON sits as a string in the reply's stdout, so its quotes appear escaped.
  EXPECT_THAT(dumped, HasSubstr(R"(\"commands\":[{\"command\":\"add\")")) << dumped;
}

}  // namespace
}  // namespace tallow
