// The preview, thumbnail and barcode commands through the real test host, over files the host
// imported itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/external_tools.h"
#include "support/pdf_builder.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string first_id(const std::string& reply) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(R"re("id":"([^"]+)")re"));
  return m[1];
}

std::string json_bytes(const std::string& bytes) {
  std::string out = "[";
  for (unsigned char c : bytes) out += (out.size() > 1 ? "," : "") + std::to_string(c);
  return out + "]";
}

TEST(TesthostPreviewTest, CommandsAnswerThroughTheBridge) {
  // The host finds no LibreOffice, so Office previews fail at once.
  tallow::testing::ScopedEnv no_office("TALLOWMERE_SOFFICE", "/nonexistent/soffice");
  Testhost host;
  ASSERT_GT(host.port(), 0);
  const std::string png = "\x89PNG\r\n\x1A\n-thumbnail";
  EXPECT_EQ(host.invoke("get_resource_preview", R"({"workspaceId":"w","resourceId":"r"})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("prefetch_folder_previews", R"({"workspaceId":"w","folderId":"f"})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("plugin_scan_qrcode_by_resource", R"({"workspaceId":"w","resourceId":"r1"})"),
            R"({"ok":true,"value":{"ok":false,"qrcodes":[],"error":"无法获取数据目录: 请先登录后再操作本地文件"}})");
  const struct {
    std::string bytes;
    const char* reply;
  } bad_bytes[] = {
      {"", "persist_pdf_thumbnail_cache: empty png bytes"},
      {std::string(2097153, 'x'),
       "persist_pdf_thumbnail_cache: thumbnail too large: 2097153 bytes > 2097152 bytes limit"},
      {"\xFF\xD8\xFF\xE0jpeg", "persist_pdf_thumbnail_cache: only PNG bytes are accepted"},
      {png.substr(0, 7), "persist_pdf_thumbnail_cache: only PNG bytes are accepted"},
      {png, "请先登录后再操作本地文件"},
  };
  for (const auto& b : bad_bytes) {
    EXPECT_EQ(host.invoke("persist_pdf_thumbnail_cache",
                          R"({"workspaceId":"w","resourceId":"r","pngBytes":)" + json_bytes(b.bytes) + "}"),
              std::string(R"({"ok":false,"error":")") + b.reply + "\"}");
  }

  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-8"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first_id(host.invoke("create_workspace", R"({"params":{"name":"W"}})"));
  const auto import = [&](const std::string& name, const std::string& bytes) {
    return first_id(host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                                        R"(","files":[{"fileName":")" + name +
                                                        R"(","bytes":)" + json_bytes(bytes) + "}]}}"));
  };
  const std::string pdf_bytes = tallow::testing::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
      "/Root 1 0 R");
  const std::string pdf = import("Report.PDF", pdf_bytes);
  const std::string docx = import("Notes.docx", "not really a document");
  const std::string md = import("read.md", "# hi");

  const auto preview = [&](const std::string& id, const std::string& extra = "") {
    return host.invoke("get_resource_preview",
                       R"({"workspaceId":")" + ws + R"(","resourceId":")" + id + "\"" + extra + "}");
  };
  EXPECT_THAT(preview(pdf), StartsWith(R"({"ok":true,"value":{"resourceId":")" + pdf + R"(","mimeType":")"));
  EXPECT_THAT(preview(pdf), HasSubstr(R"("previewKind":"pdf","previewPath":")"));
  EXPECT_THAT(preview(md), HasSubstr(R"("previewKind":"markdown"})"));
  EXPECT_EQ(preview(ws), R"({"ok":true,"value":null})");
  // Without the office tool and LibreOffice an Office document previews as "none".
  EXPECT_THAT(preview(docx, R"(,"highFidelity":null)"), HasSubstr(R"("previewKind":"none"})"));

  const std::string persist = R"({"workspaceId":")" + ws + R"(","resourceId":")";
  EXPECT_THAT(host.invoke("persist_pdf_thumbnail_cache", persist + pdf + R"(","pngBytes":)" + json_bytes(png) + "}"),
              ::testing::MatchesRegex(R"re(\{"ok":true,"value":".*/_preview_cache/)re" + pdf + R"re(\.pdf\.thumb\.png"\})re"));
  EXPECT_THAT(preview(pdf), HasSubstr(R"(.pdf.thumb.png"})"));
  EXPECT_EQ(host.invoke("persist_pdf_thumbnail_cache", persist + docx + R"(","pngBytes":)" + json_bytes(png) + "}"),
            R"({"ok":false,"error":"persist_pdf_thumbnail_cache: only pdf files supported, got Notes.docx"})");
  EXPECT_EQ(host.invoke("persist_pdf_thumbnail_cache", persist + "nope" + R"(","pngBytes":)" + json_bytes(png) + "}"),
            R"({"ok":false,"error":"resource not found: workspace=)" + ws + R"(, id=nope"})");
  EXPECT_EQ(host.invoke("prefetch_folder_previews", R"({"workspaceId":")" + ws + R"(","folderId":"none"})"),
            R"({"ok":true,"value":null})");

  EXPECT_EQ(host.invoke("plugin_scan_qrcode_by_resource", R"({"workspaceId":")" + ws + R"(","resourceId":"r1"})"),
            R"({"ok":true,"value":{"ok":false,"qrcodes":[],"error":"资源不存在: resource_id=r1, Query returned no rows"}})");
  EXPECT_EQ(host.invoke("plugin_scan_qrcode_by_resource", R"({"workspaceId":")" + ws + R"(","resourceId":")" + pdf + "\"}"),
            R"({"ok":true,"value":{"ok":true,"qrcodes":[],"source":"pdf","scanned":0}})");
  EXPECT_EQ(host.invoke("plugin_scan_qrcode", R"({"path":"/nonexistent/x.png"})"),
            R"({"ok":true,"value":{"ok":false,"qrcodes":[],"error":"文件不存在: /nonexistent/x.png"}})");
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
