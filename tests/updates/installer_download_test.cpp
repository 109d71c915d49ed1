/*
 * Exercises the installer download against the fixture's local HTTP server, with the real file
 * system underneath. The fixture serves a 3000-byte body, and its download() helper turns the
 * outcome into one string: the result as JSON, or "error: " and the message. Progress events land
 * in a shared vector that is emptied at the start of a call, so the checks after a call see that
 * call's events. Other tests go through the JSON command interface with call(), which gives errors
 * in the same form. The last test needs a version check before the download, because the signature
 * stored beside the file comes from the check's reply.
 */
#include "updates/installer_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/hash.h"
#include "json/reader.h"
#include "updater_fixture.h"

namespace tallow::updates {
namespace {

namespace fs = std::filesystem;

struct DownloadTest : UpdaterFixture {
  std::string installer = std::string(3000, 'i');
  std::vector<UpdateDownloadProgress> events;
  // Initialised from data_root, which the base class has already set. The folder itself is not
  // made here, so tests can check whether a call created it.
  fs::path updates = data_root / "updates";

  DownloadTest() { serve("/app.tar.gz", installer); }
  std::string download(const std::string& sha, std::uint64_t size,
                       const std::string& name = "app.tar.gz",
                       const std::string& path = "/app.tar.gz") {
    events.clear();
    try {
      const DownloadInstallerResult r =
          download_installer(data_root, {server.url(path), sha, size, name},
                             [this](const UpdateDownloadProgress& p) { events.push_back(p); });
      return json::to_text(r);
    } catch (const Error& e) {
      return "error: " + e.text();
    }
  }
};

TEST_F(DownloadTest, DownloadsChecksAndReusesTheStoredFile) {
  const std::string sha = base::sha256_hex(installer);
  // The digest is expected in lower case, which matters for the second download below, where it is
  // passed in capitals.
  const std::string expected = R"({"path":")" + (updates / "app.tar.gz").string() +
                               R"(","bytes":3000,"sha256":")" + sha + "\"}";
  EXPECT_EQ(download(sha, 3000), expected);
  EXPECT_EQ(json::to_text(events.front()), R"({"bytes":0,"total":3000,"percent":0})");
  EXPECT_EQ(json::to_text(events.back()), R"({"bytes":3000,"total":3000,"percent":100})");
  EXPECT_FALSE(fs::exists(updates / "app.tar.gz.tmp"));
  // Reused without a request or an event, the digest given in capitals.
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // With the server gone a request would fail, so the success below must come from the stored
  // file. The size of 0 passes although the file has 3000 bytes.
  server.server().stop();
  EXPECT_EQ(download(upper, 0), expected);
  EXPECT_TRUE(events.empty());
}

TEST_F(DownloadTest, MismatchesLeaveNothingBehind) {
  const std::string sha = base::sha256_hex(installer);
  // The size is judged after the body has arrived: all 3000 bytes are counted against the 1000
  // expected.
  EXPECT_EQ(download(sha, 1000), "error: 字节数不匹配:期望 1000,实际 3000");
  // The total is the caller's size, and the percentage is capped: 3000 of 1000 would be 300, yet
  // 100 is reported.
  EXPECT_EQ(json::to_text(events.back()), R"({"bytes":3000,"total":1000,"percent":100})");
  // A size of 0 switches the size check off, so the digest decides. The total in the event below
  // is then 3000, the length of the served body.
  EXPECT_EQ(download("00", 0), "error: SHA-256 不匹配:期望 00,实际 " + sha);
  EXPECT_EQ(json::to_text(events.back()), R"({"bytes":3000,"total":3000,"percent":100})");
  EXPECT_EQ(download(sha, 0, "app.tar.gz", "/missing"),
            "error: 下载 HTTP 404 Not Found: " + server.url("/missing"));
  EXPECT_FALSE(fs::exists(updates / "app.tar.gz"));
  EXPECT_FALSE(fs::exists(updates / "app.tar.gz.tmp"));
  EXPECT_TRUE(fs::exists(updates));
  // A stored file with another digest is replaced.
  testing::write_file(updates / "app.tar.gz", "old");
  // Nine characters are exactly {"path":" and so tell a result from an error without repeating the
  // whole text.
  EXPECT_EQ(download(sha, 0).substr(0, 9), R"({"path":")");
  EXPECT_EQ(testing::read_file(updates / "app.tar.gz"), installer);
}

// The refusals cover the scheme, which is matched in lower case, the file name, where ".." is
// refused even inside "a..tar", and an empty digest.
TEST_F(DownloadTest, RefusedBeforeAnythingHappens) {
  struct Case {
    std::string url, sha, name, error;
  } cases[] = {
      {"ftp://h/a", "ab", "a", "error: 仅支持 http(s) URL,收到: ftp://h/a"},
      {"HTTPS://h/a", "ab", "a", "error: 仅支持 http(s) URL,收到: HTTPS://h/a"},
      {"https://h/a", "ab", "", "error: 文件名非法: "},
      {"https://h/a", "ab", "a/b", "error: 文件名非法: a/b"},
      {"https://h/a", "ab", "C:x", "error: 文件名非法: C:x"},
      {"https://h/a", "ab", "a..tar", "error: 文件名非法: a..tar"},
      {"https://h/a", "ab", "a\\b", "error: 文件名非法: a\\b"},
      {"https://h/a", "", "a", "error: expectedSha256 不能为空"},
  };
  for (const Case& c : cases) {
    // The address and the name pass through to_text because a name such as a\b needs escaping
    // inside JSON.
    const std::string args = R"({"url":)" + json::to_text(c.url) + R"(,"expectedSha256":")" +
                             c.sha + R"(","expectedSize":0,"filename":)" + json::to_text(c.name) +
                             "}";
    EXPECT_EQ(call("download_installer", args), c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(updates));
}

TEST_F(DownloadTest, OneDownloadAtATime) {
  std::promise<void> release, arrived;
  std::shared_future<void> released = release.get_future().share();
  // The handler reports its arrival, then blocks until the test lets go, which keeps the first
  // download in progress for as long as needed. The promise can be set once, so /held must be
  // requested a single time.
  server.server().Get("/held", [&arrived, released](const httplib::Request&,
                                                    httplib::Response& res) {
    arrived.set_value();
    released.wait();
    res.set_content("x", "application/octet-stream");
  });
  std::future<void> first_arrived = arrived.get_future();
  std::thread first([&] { download("00", 0, "held", "/held"); });
  // The first download is under way once its request has reached the server.
  EXPECT_EQ(first_arrived.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // EXPECT rather than ASSERT matters up to the join: returning early would destroy a joinable
  // thread, which ends the process.
  EXPECT_EQ(download("00", 0, "other"), "error: 更新安装包正在下载中,请勿重复点击");
  // Release comes before join, since the first download cannot finish while its handler waits.
  release.set_value();
  first.join();
  // The first download failed on its digest "00", and that failure must also free the slot for the
  // next one.
  EXPECT_EQ(download(base::sha256_hex(installer), 0).substr(0, 9), R"({"path":")");
}

TEST_F(DownloadTest, UpdatesFolderOpensInTheFileManager) {
  // The folder does not exist yet; the command creates it, shows it and returns its path as a JSON
  // string.
  EXPECT_EQ(call("open_updates_dir", "{}"), json::to_text(updates.string()));
  EXPECT_TRUE(fs::is_directory(updates));
  EXPECT_EQ(shell->calls().back(),
            (platform::FakeDesktopShell::Call{"show_folder", updates.string()}));
}

}  // namespace
}  // namespace tallow::updates

namespace tallow::updates {
namespace {

TEST_F(DownloadTest, TheCheckedSignatureIsStoredBesideTheInstaller) {
  const std::string url = server.url("/app.tar.gz");
  server.server().Post("/api/v1/version/check",
                       [&](const httplib::Request&, httplib::Response& res) {
                         // The reply ties the signature to this download address, and the later
                         // download of the same address picks it up.
                         res.set_content(R"({"code":0,"data":{"hasUpdate":true,"downloadUrl":")" +
                                             url + R"(","fileSignature":"c2lnbmVk"}})",
                                         "application/json");
                       });
  ASSERT_EQ(
      call("check_for_update", R"({"req":{"serverBase":")" + server.url("") +
                                   R"(","platform":"p","currentVersion":"1","deviceId":"d"}})")
          .substr(0, 16),
      R"({"hasUpdate":tru)");
  ASSERT_EQ(download(base::sha256_hex(installer), 0).substr(0, 9), R"({"path":")");
  EXPECT_EQ(testing::read_file(updates / "app.tar.gz.sig"), "c2lnbmVk");
  // An address the check gave no signature for leaves none beside its file.
  serve("/other.tar.gz", installer);
  // Same bytes and same digest as before, so a signature matched by content would wrongly turn up
  // here.
  ASSERT_EQ(download(base::sha256_hex(installer), 0, "other.tar.gz", "/other.tar.gz").substr(0, 9),
            R"({"path":")");
  EXPECT_FALSE(fs::exists(updates / "other.tar.gz.sig"));
}

}  // namespace
}  // namespace tallow::updates
