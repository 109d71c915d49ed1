// Documents from Markdown and image to PDF through the test host: the checks in their order,
// the stored file and its recorded size, the archival mark, PowerPoint through the (fake) office
// tool, and the PDF bytes as a JSON array.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "commands_office/office_testhost.h"
#include "support/build_paths.h"
#include "support/fake_office_tool.h"
#include "support/temp_files.h"
#include "support/testhost_client.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;
using testing::first;
using testing::js;
using testing::Testhost;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends JSON commands to a Testhost, compares the replies as text, then follows the stored file on
// disk. Workspace signs in and creates a workspace while it is constructed, so create and blob can
// rely on ws; the signed-out check uses a bare Testhost instead. The usual path runs from create
// to the id in its reply, from there to blob, and then to the file's own bytes. A FakeOfficeTool
// has to be constructed before the Workspace whose host should see it, while plan may change its
// answers between calls.
struct Workspace {
  Testhost host;
  std::string ws;

  Workspace() {
    EXPECT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
                HasSubstr(R"("ok":true)"));
    ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  }

  // The caller's extra text goes in after the format value and inside params, so it must bring its
  // own leading comma, as in ,"sourceCanvasId":"". File name, markdown and format pass through js,
  // which quotes and escapes them.
  std::string create(const std::string& file_name, const std::string& markdown,
                     const std::string& format, const std::string& extra = "") {
    return host.invoke("create_office_from_markdown",
                       R"({"params":{"workspaceId":")" + ws + R"(","fileName":)" + js(file_name) +
                           R"(,"markdown":)" + js(markdown) + R"(,"format":)" + js(format) +
                           extra + "}}");
  }

  fs::path blob(const std::string& id) {
    return first(host.invoke("resolve_blob_path",
                             R"({"workspaceId":")" + ws + R"(","resourceId":")" + id + R"("})"),
                 "value");
  }
};

// Builds the whole failure reply, so that EXPECT_EQ also catches an unexpected extra field.
std::string error(const std::string& text) { return R"({"ok":false,"error":)" + js(text) + "}"; }

TEST(TesthostMarkdownTest, ChecksComeInTheirOrder) {
  {
    Testhost signed_out;
    // Workspace "w" was never created, yet the reply is about signing in: that check comes before
    // the workspace is looked up.
    EXPECT_EQ(signed_out.invoke("create_office_from_markdown",
                                R"({"params":{"workspaceId":"w","fileName":"a.docx",)"
                                R"("markdown":"# x","format":"docx"}})"),
              error("请先登录后再操作本地文件"));
  }
  Workspace w;
  const struct {
    const char* file_name;
    const char* markdown;
    const char* format;
    std::string reply;
  } cases[] = {
      {"a.docx", " \n\u3000\n", "bogus", error("markdown 内容不能为空")},
      {"a.docx", "# x", " Markdown ", error("不支持的格式 `markdown`;v0.8.0 支持 `docx` / `xlsx` / `pptx`")},
      {"plan.docx", "| a |\n|---|\n", "xlsx", error("fileName 必须以 .xlsx 结尾,当前: plan.docx")},
      {"plan.docx ", "text", "docx", error("fileName 必须以 .docx 结尾,当前: plan.docx ")},
  };
  // Each row passes the checks before its own and fails the next one. Row one has a bad format
  // too, but blank markdown wins, and the ideographic space U+3000 counts as blank. Row two shows
  // the format trimmed and lowercased in the message. Row four fails because the file name is not
  // trimmed: its trailing space hides the .docx ending.
  for (const auto& c : cases) EXPECT_EQ(w.create(c.file_name, c.markdown, c.format), c.reply);
}

TEST(TesthostMarkdownTest, StoresTheFileRecordsItsSizeAndMarksTheCanvas) {
  Workspace w;
  // Both the name's ending and the format are in capitals: the ending is matched without regard to
  // case, and the reply gives the format as docx.
  const std::string reply =
      w.create("Q1: plan?.DOCX", "# Plan\n\n- a\n- b\n", "DOCX", R"(,"sourceCanvasId":"")");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(reply, m, std::regex(R"re("format":"docx","bytesWritten":(\d+)\}\}$)re")))
      << reply;
  EXPECT_THAT(reply, HasSubstr(R"("name":"Q1: plan?.DOCX")"));
  const std::string id = first(reply, "id");
  const fs::path blob = w.blob(id);
  // The resource keeps the name as given, while the file on disk has an underscore in place of the
  // colon and the question mark.
  EXPECT_EQ(blob.filename(), "Q1_ plan_.DOCX");
  // The number captured from the reply must match the file on disk here and the manifest's size
  // below, so the three cannot drift apart.
  EXPECT_EQ(std::to_string(fs::file_size(blob)), m[1].str());
  // The docx is a ZIP package, and those start with the letters PK.
  EXPECT_EQ(testing::read_file(blob).substr(0, 2), "PK");

  // The manifest mirrors the row: its size and the archival mark with the same time.
  const fs::path manifest =
      blob.parent_path().parent_path().parent_path() / "manifests" / "resources" / (id + ".json");
  // From blobs/id/name, three steps up drop the name, the id and blobs, which leaves the folder
  // that holds blobs and manifests side by side.
  const std::string text = testing::read_file(manifest);
  EXPECT_THAT(text, HasSubstr(R"("size": )" + m[1].str() + ","));
  std::smatch at;
  ASSERT_TRUE(std::regex_search(text, at, std::regex(R"re("updated_at": "([0-9T:-]+Z)")re"))) << text;
  // The mark is JSON stored as a string inside JSON, so js escapes the expected text once more.
  // The match depends on the order of its keys.
  EXPECT_THAT(text, HasSubstr(js(R"({"created_at":")" + at[1].str() +
                                 R"(","format":"docx","resource_subtype":"office_output","source_canvas":""})")));

  // A workbook without the mark; a second file of another name in the same place.
  const std::string book = w.create("data.xlsx", "| h |\n|---|\n| 1 |\n", "xlsx");
  EXPECT_THAT(book, HasSubstr(R"("format":"xlsx")"));
  const std::string book_manifest = testing::read_file(
      manifest.parent_path() / (first(book, "id") + ".json"));
  EXPECT_THAT(book_manifest, HasSubstr(R"("archival_json": null)"));
}

TEST(TesthostMarkdownTest, PresentationsComeFromTheOfficeTool) {
  {
    // The block ends this host and the absent tool before the working fake below takes over.
    const testing::FakeOfficeTool absent(testing::FakeOfficeTool::Presence::Absent);
    Workspace without_tool;
    EXPECT_EQ(without_tool.create("d.pptx", "# T", "pptx"),
              error("生成 .pptx 失败: 未找到 Ploverkit binary(请设 PLOVERKIT_BIN 环境变量或装 install.ps1)"));
  }
  // The host takes its environment when it starts: the tool comes first.
  testing::FakeOfficeTool tool;
  Workspace w;
  // Only the first line of the tool's stderr reaches the message; "second line" is dropped.
  tool.plan(R"({"replies":{"create":{"exit":3,"stderr":"no room\nsecond line"}}})");
  EXPECT_EQ(w.create("d.pptx", "# T", "pptx"),
            error("生成 .pptx 失败: Ploverkit create exit=3 stderr=no room"));
  // Exit 0 without a file fails the same way.
  tool.plan(R"({"replies":{"create":{"exit":0}}})");
  EXPECT_EQ(w.create("d.pptx", "# T", "pptx"),
            error("生成 .pptx 失败: Ploverkit create exit=0 stderr="));

  // The create step now leaves a file holding "deck bytes", and batch reports success, so both
  // steps of the run pass.
  tool.plan(R"({"replies":{"create":{"document":"deck bytes"},)"
            R"("batch":{"stdout":"{\"success\":true,\"data\":{\"results\":[]}}"}}})");
  // The name is checked after the tool ran.
  EXPECT_EQ(w.create("d.docx", "# T", "pptx"), error("fileName 必须以 .pptx 结尾,当前: d.docx"));
  const std::string reply = w.create("d.pptx", "# Plan\n\nIntro\n\n- one\n", " PPTX ");
  // "deck bytes" is 10 characters long, and the stored file read next must hold exactly those.
  EXPECT_THAT(reply, HasSubstr(R"("format":"pptx","bytesWritten":10})"));
  EXPECT_EQ(testing::read_file(w.blob(first(reply, "id"))), "deck bytes");
  // The list needs a name of its own: the regex match below points into its last string, which has
  // to outlive the match.
  const std::vector<std::string> calls = tool.calls();
  ASSERT_FALSE(calls.empty());
  // The paragraph and the list item travel as one text with a line break between them. The batch
  // commands are a JSON argument within recorded JSON, hence the doubled escapes.
  EXPECT_THAT(calls.back(), HasSubstr(R"(\"text\":\"Intro\\n• one\")"));
  // The temporary presentation went with its private folder.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(calls.back(), m, std::regex(R"re("batch", "([^"]+tm-pptx-\d+\.pptx)")re")))
      << calls.back();
  EXPECT_FALSE(fs::exists(m[1].str()));
  EXPECT_FALSE(fs::exists(fs::path(m[1].str()).parent_path()));
}

TEST(TesthostImageToPdfTest, AnswersThePdfAsBytes) {
  Testhost host;
  const std::string image = tallow::testing::fixtures_dir().string() + "/imaging/red-6x4.png";
  const std::string reply =
      host.invoke("convert_image_to_pdf", R"({"params":{"imagePath":)" + js(image) + "}}");
  EXPECT_THAT(reply, StartsWith(R"({"ok":true,"value":[37,80,68,70,45)"));  // "%PDF-"
  EXPECT_THAT(host.invoke("convert_image_to_pdf", R"({"params":{"imagePath":"/nonexistent.png"}})"),
              HasSubstr("获取图片文件信息失败: /nonexistent.png (No such file or directory (os error 2))"));
  // Without imagePath the request fails; only the start of the reply is compared, so the wording
  // of the message stays free.
  EXPECT_THAT(host.invoke("convert_image_to_pdf", R"({"params":{"pageSize":"a4"}})"),
              StartsWith(R"({"ok":false,"error":)"));
}

}  // namespace
}  // namespace tallow
