/*
 * Checks how the programs and the download sources are found. The ffmpeg lookup tries FFMPEG_BIN,
 * then the install folder, then PATH, and the first test adds and removes these one by one to
 * prove the order. The sources tests cover parse errors, a platform without an entry and the
 * fallback to the shipped file. The last test covers the search through an unpacked package.
 */
#include "media/ffmpeg_locate.h"

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "support/build_paths.h"

namespace tallow::media {
namespace {

using LocateTest = MediaFixture;
namespace fs = std::filesystem;

TEST_F(LocateTest, FfmpegComesFromTheEnvironmentThenTheInstallThenPath) {
  const fs::path on_path = script(tmp.path() / "path-bin" / "ffmpeg", "exit 0");
  const fs::path folder = tmp.path() / "a-folder";
  fs::create_directories(folder);
  // The relative entry stands first, and the lookup has to get past it to the absolute folder.
  testing::ScopedEnv path("PATH", ("relative:" + on_path.parent_path().string()).c_str());
  struct Case {
    const char* env;
    std::optional<fs::path> expected;
  } cases[] = {
      {nullptr, on_path},
      {"", on_path},
      {"/no/such/ffmpeg", on_path},
      {folder.c_str(), folder},  // existence is enough
  };
  // An unset, an empty and a dangling FFMPEG_BIN all fall through to PATH instead of failing the
  // lookup.
  for (const Case& c : cases) {
    testing::ScopedEnv env("FFMPEG_BIN", c.env);
    EXPECT_EQ(resolve_ffmpeg_bin(data_root), c.expected) << (c.env ? c.env : "(unset)");
  }
  const std::string padded = " " + folder.string();
  testing::ScopedEnv blanks("FFMPEG_BIN", padded.c_str());  // used unchanged: names nothing
  EXPECT_EQ(resolve_ffmpeg_bin(data_root), on_path);
  const fs::path installed = script(ffmpeg_install_dir(data_root) / "ffmpeg", "exit 0");
  // FFMPEG_BIN still names nothing here, so this shows the install folder winning over PATH.
  EXPECT_EQ(resolve_ffmpeg_bin(data_root), installed);
  testing::ScopedEnv probe("FFMPEG_PROBE_BIN", nullptr);
  // The folder on PATH and the install folder hold only ffmpeg, and finding that must not count as
  // finding ffprobe.
  EXPECT_EQ(resolve_ffprobe_bin(data_root), std::nullopt);
  testing::ScopedEnv none("PATH", "");
  fs::remove(installed);
  EXPECT_EQ(resolve_ffmpeg_bin(data_root), std::nullopt);
}

TEST_F(LocateTest, SourcesFileAndThePlatformEntry) {
  const fs::path dir = tmp.path() / "res";
  fs::create_directories(dir);
  // The column in a missing-field error is that of the brace closing the incomplete object: 14 is
  // the last character of {"sources":{}}, and 51 closes the linux object.
  struct Case {
    const char* text;
    const char* error;  // none: parses and has a linux entry
  } cases[] = {
      {R"({"version":"1","x":0,"sources":{"linux":{"candidates":[{"url":"u","kind":"tar"}],)"
       R"("bin_path":"b"}}})",
       nullptr},
      {R"({"version":"1","sources":{"linux":null,"windows":{"candidates":[],"bin_path":"b"}}})",
       "当前平台(linux)未配置 ffmpeg 下载源,请手动下载 ffmpeg 并设置 FFMPEG_BIN 环境变量"},
      {R"({"version":"1","sources":{"linux":{"candidates":[]}}})",
       "解析 ffmpeg-sources.json 失败: missing field `bin_path` at line 1 column 51"},
      {R"({"sources":{}})",
       "解析 ffmpeg-sources.json 失败: missing field `version` at line 1 "
       "column 14"},
  };
  for (const Case& c : cases) {
    testing::write_file(dir / "ffmpeg-sources.json", c.text);
    try {
      const SourceEntry entry = current_platform_ffmpeg_sources(dir);
      // Reached only when nothing was thrown, so a case that expects an error fails here.
      EXPECT_EQ(c.error, nullptr) << c.text;
      EXPECT_EQ(entry.candidates.at(0).kind, "tar");
      EXPECT_EQ(entry.sha256, std::nullopt);
    } catch (const Error& e) {
      ASSERT_NE(c.error, nullptr) << e.text();
      EXPECT_EQ(e.text(), c.error);
    }
  }
  // Without a file in the resource folder the source tree's shipped file is read.
  EXPECT_EQ(load_ffmpeg_sources(tmp.path() / "empty"),
            load_ffmpeg_sources(tallow::testing::source_dir() / "resources"));
  // No resource folder at all behaves like a folder without the file.
  EXPECT_EQ(load_ffmpeg_sources(std::nullopt),
            load_ffmpeg_sources(tallow::testing::source_dir() / "resources"));
}

TEST_F(LocateTest, FindFileRecursiveIsDepthFirstAndExact) {
  const fs::path root = tmp.path() / "unpacked";
  testing::write_file(root / "a" / "bin" / "ffmpeg", "deep");
  testing::write_file(root / "FFMPEG", "other case");
  fs::create_directories(root / "b" / "ffmpeg");  // a folder of that name is never the answer
  const auto found = find_file_recursive(root, "ffmpeg");
  ASSERT_TRUE(found.has_value());
  // The upper-case FFMPEG at the root lies closer but differs in case, so the deeper exact name is
  // the answer.
  EXPECT_EQ(*found, root / "a" / "bin" / "ffmpeg");
  EXPECT_EQ(find_file_recursive(root, "ffprobe"), std::nullopt);
  // A root that does not exist gives an empty result rather than an exception.
  EXPECT_EQ(find_file_recursive(root / "missing", "ffmpeg"), std::nullopt);
}

}  // namespace
}  // namespace tallow::media
