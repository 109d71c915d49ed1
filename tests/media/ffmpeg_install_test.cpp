/*
 * Runs the ffmpeg installer against a loopback HTTP server and checks what it returns, reports,
 * stores and leaves on disk. A test registers its routes, writes ffmpeg-sources.json into the
 * resource folder and then starts the install, which reads that file and tries the mirrors in
 * order. Progress callbacks collect in one event list that keeps growing across installs within a
 * test. A bad sources file or a package without ffmpeg leaves the saved state alone, while running
 * out of mirrors is saved as a failure.
 */
#include "media/ffmpeg_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/hash.h"
#include "base/process.h"
#include "base/time.h"
#include "media/ffmpeg_locate.h"
#include "media_fixture.h"
#include "support/loopback_http.h"
#include "support/zip_builder.h"

namespace tallow::media {
namespace {

namespace fs = std::filesystem;

const std::string kFakeFfmpeg = "#!/bin/sh\necho fake ffmpeg\n";
const std::string kFakeFfprobe = "#!/bin/sh\necho fake ffprobe\n";

// Holds the server, the resource folder and the recorded progress for one test. The environment
// variable is set as a member, so it is in place before a test body starts an install and is
// restored when the fixture goes.
struct InstallTest : MediaFixture {
  testing::ScopedEnv loopback{"TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1"};
  testing::LoopbackHttp server;
  // tmp belongs to the base fixture, which is constructed first, so it can be used in this
  // initializer.
  fs::path resources = tmp.path() / "resources";
  std::vector<FfmpegInstallProgress> events;
  InstallOptions options;
  // Besides the two programs the archive has a folder entry and a name with a ".." step, and the
  // install has to succeed with both present.
  std::string zip_package = testing::ZipBuilder()
                                .add("pkg/", "", 0)
                                .add("pkg/bin/ffmpeg", kFakeFfmpeg)
                                .add("pkg/bin/ffprobe", kFakeFfprobe)
                                .add("pkg/a/../README", "hello")
                                .build();

  InstallTest() {
    serve("/pkg.zip", zip_package);
    serve("/ffmpeg.gz", testing::gzip(kFakeFfmpeg));
    serve("/ffprobe.gz", testing::gzip(kFakeFfprobe));
    server.server().Get("/missing",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    options.resource_dir = resources;
    // The callback captures the fixture itself, so options and its copies must not be used after
    // the fixture is gone.
    options.on_progress = [this](const FfmpegInstallProgress& p) { events.push_back(p); };
  }
  void serve(const std::string& path, std::string body) {
    // The body is captured by value because the handler runs on later requests, long after serve
    // has returned.
    server.server().Get(path, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  }
  // The sources file with `candidates` (JSON array text) and the entry's digests.
  void sources(const std::string& candidates, const std::string& digests) {
    // The digests text is pasted straight after bin_path, so it must be empty or start with a
    // comma, as in ,"sha256":"00".
    testing::write_file(resources / "ffmpeg-sources.json",
                        R"({"version":"1","sources":{"linux":{"candidates":)" + candidates +
                            R"(,"bin_path":"bin")" + digests + "}}}");
  }
  // Builds one candidate object. An empty label leaves the version_label key out, and extra is
  // pasted before the closing brace, so it must bring its own leading comma. A "/pkg.zip", "tar",
  // "t" call gives url, kind "tar" and version_label "t".
  std::string mirror(const std::string& path, const std::string& kind,
                     const std::string& label = "", const std::string& extra = "") {
    return R"({"url":")" + server.url(path) + R"(","kind":")" + kind + "\"" +
           (label.empty() ? "" : R"(,"version_label":")" + label + "\"") + extra + "}";
  }
  // Turns both outcomes into a string, so a test can compare an error text or "(installed)" in the
  // same way. Only Error is caught; another exception type fails the test.
  std::string install_error() {
    try {
      install_ffmpeg_from_sources(data_root, options);
    } catch (const Error& e) {
      return e.text();
    }
    return "(installed)";
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      // Only neighbouring repeats are merged, since one download may report many times. A phase
      // that returns after a different one is kept, which makes a second "downloading" after a
      // mirror switch visible.
      if (out.empty() || out.back() != e.phase) out.push_back(e.phase);
    }
    return out;
  }
  fs::path installed(std::string_view name) const { return ffmpeg_install_dir(data_root) / name; }
};

TEST_F(InstallTest, AZipPackageCheckedByItsDigestInstallsBothExecutables) {
  const std::string digest = base::sha256_hex(zip_package);
  std::string upper = digest;
  // The configured digest is matched without regard to case, while the result below still carries
  // the spelling sha256_hex gives. The cast to unsigned char is needed because toupper is
  // undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  sources("[" + mirror("/pkg.zip", "zip", "7.1") + "]", R"(,"sha256":")" + upper + "\"");
  const FfmpegInstallResult result = install_ffmpeg_from_sources(data_root, options);
  EXPECT_EQ(result.bin_path, installed("ffmpeg").string());
  // bytes is the size of the downloaded package, not of the unpacked programs.
  EXPECT_EQ(result.bytes, zip_package.size());
  EXPECT_EQ(result.sha256, digest);
  // The first event comes before any data, yet already carries the total taken from the declared
  // length.
  EXPECT_EQ(json::to_text(events.front()), R"({"bytes":0,"total":)" +
                                               std::to_string(zip_package.size()) +
                                               R"(,"percent":0,"phase":"downloading"})");
  EXPECT_EQ(phases(), (std::vector<std::string>{"downloading", "extracting", "done"}));
  EXPECT_EQ(json::to_text(events.back()), R"({"bytes":)" + std::to_string(zip_package.size()) +
                                              R"(,"total":)" + std::to_string(zip_package.size()) +
                                              R"(,"percent":100,"phase":"done"})");
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    struct stat info {};
    ASSERT_EQ(::stat(installed(name).c_str(), &info), 0) << name;
    // The mask drops the file type bits from st_mode and leaves just the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0755u) << name;
  }
  base::ProcessOptions run;
  run.argv = {installed("ffmpeg").string()};
  EXPECT_EQ(base::run_process(run).stdout_data, "fake ffmpeg\n");
  // The download file and the unpacking folder are working files and must be gone after a
  // successful install.
  EXPECT_FALSE(fs::exists(installed(".download.tmp")));
  EXPECT_FALSE(fs::exists(installed(".extract_tmp")));
  // The fixed text up to the opening quote of the path is 32 characters, and 8 characters of the
  // path make up the 40 compared.
  EXPECT_EQ(call("ffmpeg_get_install_state", "{}").substr(0, 40),
            R"({"state":"installed","binPath":")" + installed("ffmpeg").string().substr(0, 8));
  EXPECT_EQ(std::get<Installed>(load_ffmpeg_install_state(data_root)).version_label, "7.1");
}

TEST_F(InstallTest, AFailedMirrorGivesWayToTheNextOne) {
  // For gzip-split the digests cover the unpacked programs. The shared sha256 is therefore that of
  // ffmpeg itself, which the zip mirror listed first cannot match.
  const std::string probe_digest = R"(,"ffprobe_sha256":")" + base::sha256_hex(kFakeFfprobe) + "\"";
  sources("[" + mirror("/pkg.zip", "zip", "bad-digest") + "," +
              mirror("/ffmpeg.gz", "gzip-split", "",
                     R"(,"ffprobe_url":")" + server.url("/ffprobe.gz") + "\"") +
              "]",
          R"(,"sha256":")" + base::sha256_hex(kFakeFfmpeg) + "\"" + probe_digest);
  const FfmpegInstallResult result = install_ffmpeg_from_sources(data_root, options);
  // Two separate downloads have no single package digest, so none is reported.
  EXPECT_EQ(result.sha256, std::nullopt);
  // The size is the sum of both compressed downloads.
  EXPECT_EQ(result.bytes, testing::gzip(kFakeFfmpeg).size() + testing::gzip(kFakeFfprobe).size());
  // There is no "extracting" before the switch: the digest is checked before the zip is unpacked.
  // The switch phase names the URL being tried next.
  EXPECT_EQ(phases(),
            (std::vector<std::string>{"downloading", "switching_mirror:" + server.url("/ffmpeg.gz"),
                                      "downloading", "extracting", "downloading_ffprobe", "done"}));
  EXPECT_EQ(testing::read_file(installed("ffprobe")), kFakeFfprobe);
}

TEST_F(InstallTest, EveryMirrorFailingIsStoredAndReported) {
  const std::string dead = testing::dead_loopback_url("/x.zip");
  const std::string right = R"(,"sha256":")" + base::sha256_hex(zip_package) + "\"";
  // Five mirrors fail for five reasons: unknown kind, HTTP 404, dead port, unsupported scheme and
  // wrong digest. The last one fails on ffmpeg, so its ffprobe URL does not come into play.
  sources("[" + mirror("/pkg.zip", "tar", "t") + "," + mirror("/missing", "zip", "m") + "," +
              R"({"url":")" + dead + R"(","kind":"zip","version_label":"d"},)" +
              R"({"url":"ftp://host/x","kind":"zip"},)" +
              mirror("/ffmpeg.gz", "gzip-split", "g", R"(,"ffprobe_url":"https://x/p.gz")") + "]",
          right + R"(,"ffprobe_sha256":"00")");
  const std::string error = install_error();
  // The first line lists every attempt in order as label(kind). A mirror without a label, like the
  // ftp one, is listed by its URL.
  EXPECT_EQ(error.substr(0, error.find('\n')),
            "所有下载源均失败,已尝试: t(tar), m(zip), d(zip), ftp://host/x(zip), g(gzip-split)");
  EXPECT_EQ(error.substr(error.find('\n')),
            "\n最后一次错误: ffmpeg gzip 解压失败: SHA-256 校验失败:期望 " +
                base::sha256_hex(zip_package) + ",实际 " + base::sha256_hex(kFakeFfmpeg));
  // One text serves three places: the thrown error, the final progress phase and the saved state.
  EXPECT_EQ(events.back().phase, "failed:" + error);
  const auto state = std::get<InstallFailed>(load_ffmpeg_install_state(data_root));
  EXPECT_EQ(state.error, error);

  // Each mirror's own text, one at a time.
  struct Case {
    std::string candidate;
    std::string digests;
    std::string last_error;
  } cases[] = {
      {mirror("/pkg.zip", "tar"), right, "不支持的包格式: tar（当前支持 zip / gzip-split）"},
      {mirror("/missing", "zip"), right, "下载 HTTP 404 Not Found: " + server.url("/missing")},
      {mirror("/pkg.zip", "zip"), R"(,"sha256":"00")",
       "SHA-256 校验失败:期望 00,实际 " + base::sha256_hex(zip_package)},
      {mirror("/pkg.zip", "zip"), R"(,"sha256":")" + base::sha256_hex(zip_package) + " \"",
       "SHA-256 校验失败"},
      {mirror("/ffmpeg.gz", "gzip-split"), R"(,"sha256":"ab")",
       "ffmpeg gzip 解压失败: SHA-256 校验失败:期望 ab,实际 " + base::sha256_hex(kFakeFfmpeg)},
      {mirror("/pkg.zip", "gzip-split"), R"(,"sha256":"ab")", "ffmpeg gzip 解压失败: "},
      {R"({"url":"file:///etc/passwd","kind":"zip"})", right,
       "仅支持 http(s) URL,收到: file:///etc/passwd"},
      {R"({"url":"https://","kind":"zip"})", right, "下载请求失败: "},
  };
  // With a single candidate the last error is that mirror's own. The case whose digest ends in a
  // blank shows that the digest is not trimmed before it is compared.
  for (const Case& c : cases) {
    sources("[" + c.candidate + "]", c.digests);
    const std::string text = install_error();
    // find and strlen both count bytes, so the offset stays right although the marker is
    // multi-byte UTF-8.
    const std::string last =
        text.substr(text.find("最后一次错误: ") + std::strlen("最后一次错误: "));
    // Only the start is compared, because some expected texts stop where a lower layer's own
    // message begins.
    EXPECT_EQ(last.substr(0, c.last_error.size()), c.last_error) << c.candidate;
    // A failed attempt has to remove its working files too, or the next mirror would start among
    // leftovers.
    EXPECT_FALSE(fs::exists(installed(".download.tmp")));
    EXPECT_FALSE(fs::exists(installed(".extract_tmp")));
  }
  // An empty candidate list still parses. It fails later with an empty attempt list and an error
  // text of its own.
  sources("[]", right);
  EXPECT_EQ(install_error(),
            "所有下载源均失败,已尝试: \n最后一次错误: 无可用下载源（候选列表为空）");
  EXPECT_FALSE(fs::exists(installed("ffmpeg")));
}

TEST_F(InstallTest, AMirrorWithoutItsDigestRefusesTheFileBeforeAnyRequest) {
  // Atomic because the logger runs on the server's threads while the test reads the count on its
  // own.
  std::atomic<int> requests{0};
  server.server().set_logger(
      [&](const httplib::Request&, const httplib::Response&) { ++requests; });
  const std::string bad = "解析 ffmpeg-sources.json 失败: sources.";
  // The first case has a tar mirror at index 0 and a zip at index 1, both without a digest, and
  // the error names index 1: an unsupported kind is not asked for one. An empty digest counts as a
  // missing one.
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {R"({"version":"1","sources":{"linux":{"bin_path":"b","candidates":[)" +
           mirror("/pkg.zip", "tar") + "," + mirror("/pkg.zip", "zip") + "]}}}",
       bad + "linux.candidates[1] (zip) 缺少 sha256 校验值"},
      {R"({"version":"1","sources":{"linux":{"bin_path":"b","sha256":"","candidates":[)" +
           mirror("/pkg.zip", "zip") + "]}}}",
       bad + "linux.candidates[0] (zip) 缺少 sha256 校验值"},
      {R"({"version":"1","sources":{"linux":{"bin_path":"b","ffprobe_sha256":"00","candidates":[)" +
           mirror("/ffmpeg.gz", "gzip-split") + "]}}}",
       bad + "linux.candidates[0] (gzip-split) 缺少 sha256 校验值"},
      {R"({"version":"1","sources":{"linux":{"bin_path":"b","sha256":"00","candidates":[)" +
           mirror("/ffmpeg.gz", "gzip-split", "",
                  R"(,"ffprobe_url":")" + server.url("/ffprobe.gz") + "\"") +
           "]}}}",
       bad + "linux.candidates[0] (gzip-split) 缺少 ffprobe_sha256 校验值"},
      // Another platform's entry makes the file as malformed as this platform's.
      {R"({"version":"1","sources":{"windows":{"bin_path":"b","candidates":[)" +
           mirror("/pkg.zip", "zip") +
           R"(]},"linux":{"bin_path":"b","sha256":"00","candidates":[)" +
           mirror("/pkg.zip", "zip") + "]}}}",
       bad + "windows.candidates[0] (zip) 缺少 sha256 校验值"},
  };
  for (const Case& c : cases) {
    testing::write_file(resources / "ffmpeg-sources.json", c.file);
    EXPECT_EQ(install_error(), c.error) << c.file;
  }
  // Refusal happens while the file is being parsed, so no mirror is contacted, not even one listed
  // ahead of the faulty entry.
  EXPECT_EQ(requests, 0);
  // Unlike the case where the mirrors run out, a refused file is not saved as a failed install.
  EXPECT_EQ(load_ffmpeg_install_state(data_root), FfmpegInstallState(NotInstalled{}));
  // A gzip-split mirror without ffprobe needs no ffprobe digest.
  sources("[" + mirror("/ffmpeg.gz", "gzip-split") + "]",
          R"(,"sha256":")" + base::sha256_hex(kFakeFfmpeg) + "\"");
  EXPECT_EQ(install_error(), "(installed)");
}

TEST_F(InstallTest, APackageWithoutFfmpegLeavesTheStateAlone) {
  // The digest given below matches this package, so the download is accepted and the failure can
  // only come from looking for ffmpeg after unpacking.
  const std::string package = testing::ZipBuilder().add("readme.txt", "no programs").build();
  serve("/empty.zip", package);
  sources("[" + mirror("/empty.zip", "zip") + "]",
          R"(,"sha256":")" + base::sha256_hex(package) + "\"");
  EXPECT_EQ(install_error(), "解压后未找到 ffmpeg 可执行文件（包结构异常）");
  EXPECT_EQ(load_ffmpeg_install_state(data_root), FfmpegInstallState(NotInstalled{}));
  // This failure is thrown to the caller but must not be announced as a "failed:" phase either.
  for (const auto& e : events) EXPECT_FALSE(e.phase.starts_with("failed:"));
}

TEST_F(InstallTest, ASlowMirrorIsGivenUp) {
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    testing::serve_in_pieces(res, {"a", "b", "c"}, std::chrono::milliseconds(1500));
  });
  // Single bytes sent with pauses of 1.5 seconds stay far below 1000 bytes in the one-second
  // window, so the transfer is cut off.
  options.low_speed_bytes = 1000;
  options.low_speed_time = std::chrono::seconds(1);
  sources("[" + mirror("/slow", "zip") + "]", R"(,"sha256":"00")");
  const std::string error = install_error();
  // Only the fixed part of the message is checked, since the reason after it comes from the
  // transfer layer.
  EXPECT_NE(error.find("最后一次错误: 流式读取失败: "), std::string::npos) << error;
}

TEST_F(InstallTest, ProgressIsReportedEvery200MillisecondsOrMebibyte) {
  // Time moves only when the handler advances it, so the 200 ms rule does not depend on the speed
  // of the machine.
  base::ManualClock clock;
  base::ScopedClockOverride use(clock);
  const std::string mib(1 << 20, 'x');
  // Each piece moves the clock on before it is sent: +100 ms, +250 ms, +0, +0.
  server.server().Get("/timed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&, step = 0](std::size_t, httplib::DataSink& sink) mutable {
          const std::int64_t advance[] = {100'000'000, 250'000'000, 0, 0};
          const std::string pieces[] = {"0123456789", "abcdefghij", mib, "z"};
          // step lives in the mutable lambda and carries over between calls; after the fourth
          // piece the next call ends the stream.
          if (step == 4) {
            sink.done();
            return true;
          }
          clock.advance_nanos(advance[step]);
          const std::string& piece = pieces[step++];
          sink.write(piece.data(), piece.size());
          // This is a real pause, not one of the manual clock. Without it the client could read
          // two pieces at once and the byte counts below would change.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));  // one chunk each
          return true;
        });
  });
  sources("[" + mirror("/timed", "zip") + "]", R"(,"sha256":"00")");
  // The digest "00" cannot match, so the install fails after the download. Only the events
  // recorded until then matter here.
  install_error();
  std::vector<std::uint64_t> reported;
  for (const auto& e : events) {
    if (e.phase == "downloading") {
      reported.push_back(e.bytes);
      EXPECT_EQ(e.total, 0u);  // no declared length
      EXPECT_EQ(e.percent, 0u);
    }
  }
  // 0 is the report at the start. At 100 ms the 10 bytes are too early; at 350 ms the count of 20
  // is reported. The next piece takes no time but adds 1048576 bytes, giving 1048596. The final
  // "z" adds one byte and no time, so it goes unreported.
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{0, 20, 20 + mib.size()}));
}

}  // namespace
}  // namespace tallow::media

namespace tallow::media {
namespace {

TEST_F(InstallTest, OneInstallAtATime) {
  std::promise<void> release;
  // Shared, because the handler waits on it once for the first install and again for the last one,
  // where it is already released.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> requested;
  std::atomic<int> requests{0};
  server.server().Get("/held.zip", [&, released](const httplib::Request&, httplib::Response& res) {
    // A promise can be set only once, and a second set_value would throw, so only the first
    // request signals.
    if (requests++ == 0) requested.set_value();
    released.wait();
    res.status = 404;
  });
  sources("[" + mirror("/held.zip", "zip") + "]", R"(,"sha256":"00")");
  std::thread first([&] { install_error(); });
  requested.get_future().wait();  // the first install is downloading
  InstallOptions second = options;
  // The first install may still be recording events on its own thread; without a callback the
  // second cannot touch the same vector. It also shows that a null callback is accepted.
  second.on_progress = nullptr;
  try {
    install_ffmpeg_from_sources(data_root, second);
    ADD_FAILURE() << "a second install ran";
  } catch (const Error& e) {
    // The second call is refused at once rather than queued. If it waited, the test would hang,
    // since the release comes only afterwards.
    EXPECT_EQ(e.text(), "ffmpeg 正在安装中,请勿重复点击");
  }
  // Must come before join, as the first install cannot finish while its request is held.
  release.set_value();
  first.join();
  // A new attempt gets as far as the mirror's 404, so the failed install has given up its claim.
  EXPECT_NE(install_error().find("下载 HTTP 404 Not Found"), std::string::npos);
}

}  // namespace
}  // namespace tallow::media
