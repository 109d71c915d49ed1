// The file metadata and archival description commands through the real test host, before and
// after a profile is switched in, over files the host imported itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "base/fs.h"
#include "json/reader.h"

#include "support/build_paths.h"
#include "support/pdf_builder.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Exercises the metadata and archival commands on a running host, first with no profile and then
// inside a workspace it creates. One test sends a small PDF built in memory as a byte array; the
// other imports copies of fixture files by path, including one nested in a folder. Imports record
// metadata in the background, so a record may not be there when the import replies, and the tests
// allow for that by extracting explicitly or by polling. The ids that link the calls are taken
// from the first "id" in a reply.
std::string first_id(const std::string& reply) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(R"re("id":"([^"]+)")re"));
  return m[1];
}

// Writes bytes as a JSON array of numbers: "AB" gives [65,66] and an empty string gives []. The
// size test leaves out the comma before the first number, and unsigned char keeps bytes from 128
// up positive.
std::string json_bytes(const std::string& bytes) {
  std::string out = "[";
  for (unsigned char c : bytes) out += (out.size() > 1 ? "," : "") + std::to_string(c);
  return out + "]";
}

TEST(TesthostFileMetadataTest, CommandsAnswerThroughTheBridge) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  const std::string no_profile = R"({"ok":false,"error":"请先登录后再操作本地文件"})";
  EXPECT_EQ(host.invoke("extract_file_metadata", R"({"resourceId":"r"})"), no_profile);
  // Unlike the single extraction above, the batch reports success without a profile.
  EXPECT_EQ(host.invoke("extract_file_metadata_batch", R"({"resourceIds":["r"]})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("get_file_metadata", R"({"resourceId":"r"})"),
            R"({"ok":true,"value":null})");
  // With no profile this command answers that the resource is missing, not that a login is needed.
  EXPECT_EQ(host.invoke("set_resource_archival_json",
                        R"({"workspaceId":"w","resourceId":"r","archivalJson":"{}"})"),
            R"({"ok":false,"error":"resource not found: ws=w, res=r"})");

  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-7"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first_id(host.invoke("create_workspace", R"({"params":{"name":"W"}})"));
  // The references in the list and trailer follow its order, counted from 1: the fourth entry is
  // object 4, the Info dictionary. Its title is UTF-16 in hex, a byte order mark and then the
  // letters L and O, which must come back as "LO"; the date must come back as written.
  const std::string pdf = tallow::testing::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
       "<< /Title <FEFF004C004F> /ModDate (D:20240102) >>"},
      "/Root 1 0 R /Info 4 0 R");
  const std::string imported = host.invoke(
      "import_resources", R"({"params":{"workspaceId":")" + ws +
                              R"(","files":[{"fileName":"Paper.pdf",)"
                              R"("bytes":)" + json_bytes(pdf) + "}]}}");
  ASSERT_THAT(imported, HasSubstr(R"("name":"Paper.pdf")"));
  const std::string paper = first_id(imported);
  const std::string docs = first_id(host.invoke(
      "create_resource", R"({"params":{"workspaceId":")" + ws + R"(","name":"Docs","type":"folder"}})"));

  // The import's own pass may have stored the row first; either way the row is there after.
  const std::string extracted =
      host.invoke("extract_file_metadata", R"({"resourceId":")" + paper + R"("})");
  EXPECT_TRUE(extracted == R"({"ok":true,"value":null})" ||
              extracted.starts_with(R"({"ok":true,"value":{"exif":null,"pdf":{)"))
      << extracted;
  // Only the start is compared, because the file hash that follows is not spelled out here.
  EXPECT_THAT(host.invoke("get_file_metadata", R"({"resourceId":")" + paper + R"("})"),
              StartsWith(R"({"ok":true,"value":{"exif":null,"pdf":{"modifiedAt":"D:20240102",)"
                         R"("pages":1,"pdfVersion":"1.7","title":"LO"},"office":null,"media":null,)"
                         R"("fileHash":")"));
  // Once a record is stored, extracting again succeeds with null and does not return the record.
  EXPECT_EQ(host.invoke("extract_file_metadata", R"({"resourceId":")" + paper + R"("})"),
            R"({"ok":true,"value":null})");
  // A folder has no file to read, yet it gives null and not an error.
  EXPECT_EQ(host.invoke("extract_file_metadata", R"({"resourceId":")" + docs + R"("})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("extract_file_metadata_batch", R"({"resourceIds":[")" + paper + R"("]})"),
            R"({"ok":true,"value":null})");

  // Stops right after the archivalJson key, so each call below adds the value and the closing
  // brace.
  const std::string set = R"({"workspaceId":")" + ws + R"(","resourceId":")" + paper +
                          R"(","archivalJson":)";
  // The leading space comes back too: the text is kept as sent, not reformatted.
  EXPECT_EQ(host.invoke("set_resource_archival_json", set + R"(" {\"a\":1}"})"),
            R"({"ok":true,"value":{"resourceId":")" + paper + R"(","archivalJson":" {\"a\":1}"}})");
  // A text of nothing but spaces clears the field to null.
  EXPECT_EQ(host.invoke("set_resource_archival_json", set + R"("   "})"),
            R"({"ok":true,"value":{"resourceId":")" + paper + R"(","archivalJson":null}})");
  // One byte over the limit of 65536. The text is not JSON either, but the reply names the size.
  EXPECT_EQ(host.invoke("set_resource_archival_json", set + '"' + std::string(65537, 'x') + "\"}"),
            R"({"ok":false,"error":"archival_json too large: 65537 bytes > 65536 bytes limit"})");
  EXPECT_EQ(host.stop(), 0);
}

// The reply of get_file_metadata for `id` once it holds a record (the import's pass runs in the
// background), or its last reply after 60 s.
std::string stored_metadata(Testhost& host, const std::string& id) {
  std::string reply;
  for (int i = 0; i < 600; ++i) {
    reply = host.invoke("get_file_metadata", R"({"resourceId":")" + id + R"("})");
    // Anything but the empty success ends the wait, an error included, so the caller's matcher
    // shows it at once.
    if (reply != R"({"ok":true,"value":null})") break;
    // 600 rounds of 100 ms make up the 60 s, not counting the time of the calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return reply;
}

// The explorer's import of paths records file metadata as the import of bytes does: for the files
// named and for those inside a folder named.
TEST(TesthostFileMetadataTest, AnImportFromPathsRecordsTheFilesMetadata) {
  namespace fs = std::filesystem;
  const fs::path docs = tallow::testing::source_dir() / "tests/fixtures/docparse/docs";
  tallow::base::TempDir picked = tallow::base::TempDir::create("metadata-import-");
  fs::copy_file(docs / "debian-reference-ch08.pdf", picked.path() / "ch08.pdf");
  // Two levels deep, so the import has to descend past the folder it was given.
  fs::create_directories(picked.path() / "folder/inner");
  fs::copy_file(docs / "npm-docx.docx", picked.path() / "folder/inner/letter.docx");

  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-7"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first_id(host.invoke("create_workspace", R"({"params":{"name":"W"}})"));
  // Two paths in one call, a file and a folder. The PDF comes first, and first_id below relies on
  // its entry leading the reply.
  const std::string imported =
      host.invoke("import_files_from_paths",
                  R"({"workspaceId":")" + ws + R"(","parentId":null,"paths":[")" +
                      (picked.path() / "ch08.pdf").string() + R"(",")" +
                      (picked.path() / "folder").string() + R"("],"relativePaths":null})");
  ASSERT_THAT(imported, HasSubstr(R"("name":"ch08.pdf")"));
  const std::string pdf = first_id(imported);
  // The nested file's id is looked up by its names from the workspace root, since first_id can
  // only give the first one of the import reply. The answer holds one node per name, so
  // letter.docx is at index 2.
  const tallow::json::Value along = tallow::json::parse(
      host.invoke("resolve_resource_path",
                  R"({"workspaceId":")" + ws +
                      R"(","parentId":null,"names":["folder","inner","letter.docx"]})"));
  const tallow::json::Value* nodes = along.find("value");
  // Checked before indexing; nodes points into along, which therefore has to stay alive until the
  // id is copied.
  ASSERT_TRUE(nodes != nullptr && nodes->is_array() && nodes->as_array().size() == 3);
  const std::string docx(nodes->as_array()[2].find("id")->as_string());

  EXPECT_THAT(stored_metadata(host, pdf), StartsWith(R"({"ok":true,"value":{"exif":null,"pdf":{)"));
  // An object after the office key, where a file without office data has null.
  EXPECT_THAT(stored_metadata(host, docx), HasSubstr(R"("office":{)"));
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
