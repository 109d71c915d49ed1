// ffmpeg_run against argument lists that try to reach outside the workspaces, through the test
// host's HTTP bridge with the real ffmpeg, as the interface and an assistant reach it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/fs.h"
#include "base/process.h"
#include "json/codec.h"
#include "support/storage_testing.h"
#include "support/testhost_client.h"

namespace tallow::media {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

std::string first(const std::string& reply, const char* key) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(std::string("\"") + key + R"re(":"([^"]+)")re"));
  return m[1];
}

// Runs the real ffmpeg directly, to make the test's media files.
void make_media(const std::vector<std::string>& args) {
  base::ProcessOptions run;
  run.argv = {base::find_executable_on_path("ffmpeg").value().string(), "-nostdin", "-loglevel",
              "error", "-y"};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.inherit_env = true;
  const base::ProcessResult done = base::run_process(run);
  ASSERT_TRUE(done.success()) << done.stderr_data;
}

std::string args_json(const std::vector<std::string>& args) {
  std::string list;
  for (const std::string& a : args) list += (list.empty() ? "" : ",") + json::to_text(a);
  return R"({"args":[)" + list + "]}";
}

struct TesthostFfmpegTest : ::testing::Test {
  base::TempDir outside = base::TempDir::create("ffmpeg-outside-");
  testing::Testhost host;
  fs::path ws;       // the workspace's folder
  fs::path payload;  // an imported file of raw bytes

  void SetUp() override {
    if (!base::find_executable_on_path("ffmpeg")) GTEST_SKIP() << "no ffmpeg on PATH";
    ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})"),
                HasSubstr(R"("ok":true)"));
    const std::string id =
        first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
    const std::string imported = host.invoke(
        "import_resources",
        R"({"params":{"workspaceId":")" + id +
            R"(","files":[{"fileName":"payload.raw","bytes":[35,33,47,98,105,110,47,115,104,10]}]}})");
    const std::string resource = first(imported, "id");
    const std::string path =
        host.invoke("get_resource_blob_path",
                    R"({"workspaceId":")" + id + R"(","resourceId":")" + resource + R"("})");
    const std::smatch m = [&] {
      std::smatch found;
      std::regex_search(path, found, std::regex(R"re("value":"([^"]+)")re"));
      return found;
    }();
    ASSERT_TRUE(!m.empty()) << path;
    payload = m[1].str();
    ws = payload.parent_path();
    make_media({"-f", "lavfi", "-i", "sine=duration=1", "-f", "mpegts",
                (outside.path() / "secret.ts").string()});
    make_media({"-f", "lavfi", "-i", "sine=duration=1", (outside.path() / "secret.wav").string()});
  }

  // The reply of ffmpeg_run; the host must answer another command right after.
  std::string run(const std::vector<std::string>& args) {
    const std::string reply = host.invoke("ffmpeg_run", args_json(args));
    EXPECT_EQ(host.invoke("get_platform_id"), R"({"ok":true,"value":"desktop-linux-x64"})");
    return reply;
  }
  // An empty file in the workspace, as an output must exist before the call.
  fs::path empty_output(const std::string& name) {
    testing::write_file(ws / name, "");
    return ws / name;
  }
};

TEST_F(TesthostFfmpegTest, ArgumentsThatReachOutsideAreRefusedBeforeAnythingRuns) {
  const fs::path evil = outside.path() / "x" / "evil.sh";
  // The folders the tee muxer's split would need, made as an attacker could inside the workspace.
  const std::string tee_target = ws.string() + "/d|[f=u8]" + evil.string();
  fs::create_directories(fs::path(tee_target).parent_path());
  testing::write_file(tee_target, "");
  const std::string out = empty_output("out.wav").string();
  testing::write_file(ws / "list.txt", "ffconcat version 1.0\nfile '" +
                                           (outside.path() / "secret.wav").string() + "'\n");
  const std::string list = (ws / "list.txt").string();
  struct Case {
    std::vector<std::string> args;
    std::string refused;
  } cases[] = {
      {{"-f", "u8", "-ar", "8000", "-ac", "1", "-i", payload.string(), "-map", "0", "-c:a", "copy",
        "-f", "TEE", "-y", tee_target},
       "TEE"},
      {{"-f", "u8", "-ar", "8000", "-ac", "1", "-i", payload.string(), "-map", "0", "-c:a", "copy",
        "-f", "u8", "-y", tee_target},
       tee_target},
      {{"-f", "LAVFI", "-i", "sine", "-y", out}, "LAVFI"},
      {{"-f", "Concat", "-i", list, "-y", out}, "Concat"},
      {{"-f", "HLS", "-i", (ws / "list.txt").string(), "-y", out}, "HLS"},
      {{"-i", "file:" + out, "-y", out}, "file:" + out},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), R"({"ok":false,"error":"ffmpeg 参数不允许: )" + c.refused + "\"}")
        << c.refused;
  }
  EXPECT_FALSE(fs::exists(evil.parent_path()));
  EXPECT_EQ(fs::file_size(out), 0u);
}

TEST_F(TesthostFfmpegTest, AWorkspacePlaylistOrListCannotOpenAnotherFile) {
  testing::write_file(ws / "p.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                         (outside.path() / "secret.ts").string() +
                                         "\n#EXT-X-ENDLIST\n");
  testing::write_file(ws / "list.txt", "ffconcat version 1.0\nfile '" +
                                           (outside.path() / "secret.wav").string() + "'\n");
  for (const char* name : {"p.m3u8", "list.txt"}) {
    const std::string out = empty_output("out.wav").string();
    const std::string reply = run({"-i", (ws / name).string(), "-y", out});
    EXPECT_THAT(reply, StartsWith(R"({"ok":true,"value":{"exitCode":)")) << name;
    EXPECT_THAT(reply, HasSubstr(R"("success":false)")) << name;
    EXPECT_EQ(fs::file_size(out), 0u) << name << ": " << reply;
  }
}

TEST_F(TesthostFfmpegTest, MediaInTheWorkspaceStillConverts) {
  make_media({"-f", "lavfi", "-i", "sine=duration=1", (ws / "in.wav").string()});
  make_media({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48", "-pix_fmt", "yuv420p",
              (ws / "in.mp4").string()});
  make_media(
      {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", (ws / "in.png").string()});
  make_media(
      {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", (ws / "in.jpg").string()});
  struct Case {
    const char* input;
    const char* output;
  } cases[] = {
      {"in.wav", "a.mp3"},
      {"in.mp4", "b.mkv"},
      {"in.png", "c.jpg"},
      {"in.jpg", "d.png"},
  };
  for (const Case& c : cases) {
    const std::string out = empty_output(c.output).string();
    EXPECT_THAT(run({"-i", (ws / c.input).string(), "-y", out}), HasSubstr(R"("success":true)"))
        << c.input;
    EXPECT_GT(fs::file_size(out), 0u) << c.input;
  }
}

// A long ffmpeg job (one reading a pipe in the workspace that the test holds open) and a frames
// job waiting behind it for the runner hold up no other command: the catalogue and a page
// script's answer reply while both still run, and both finish once the pipe has its data.
TEST_F(TesthostFfmpegTest, OtherCommandsAnswerWhileFfmpegJobsRun) {
  using namespace std::chrono_literals;
  make_media({"-f", "lavfi", "-i", "sine=duration=1", "-f", "mpegts",
              (outside.path() / "tone.ts").string()});
  make_media({"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48", "-pix_fmt", "yuv420p",
              (outside.path() / "clip.mp4").string()});
  const fs::path pipe = ws / "slow.ts";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string out = empty_output("out.wav").string();
  // The profile's folder is profiles/<key> in the data root.
  const std::string profile_dir = first(host.invoke("get_data_root"), "value");
  ASSERT_FALSE(profile_dir.empty());
  const fs::path frame_work =
      fs::path(profile_dir).parent_path().parent_path() / "bin" / "ffmpeg" / ".frame_tmp";
  const auto frames_input_written = [&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(frame_work, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().filename().string().starts_with("input_")) return true;
    }
    return false;
  };

  // Declared before the pipe's writer, which is closed first should the test end early: the
  // jobs cannot end before it is.
  std::future<std::string> job, frames;
  base::UniqueFd writer;
  job = std::async(std::launch::async, [&] {
    return host.invoke("ffmpeg_run", args_json({"-f", "mpegts", "-i", pipe.string(), "-y", out}));
  });
  // The open returns once ffmpeg has opened the pipe; it reads until the pipe is closed.
  writer = base::UniqueFd(::open(pipe.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer);
  frames = std::async(std::launch::async, [&] {
    return host.invoke("ffmpeg_extract_frames",
                       R"({"inputB64":")" +
                           base::base64_encode(base::read_file(outside.path() / "clip.mp4")) +
                           R"(","inputExt":"mp4","frameCount":2,"maxWidth":32,"jpegQuality":5})");
  });
  ASSERT_TRUE(testing::wait_until(frames_input_written)) << "the frames job never started";

  EXPECT_THAT(host.invoke("list_workspaces"), StartsWith(R"({"ok":true,"value":[{)"));
  EXPECT_EQ(host.invoke("browser_action_result", R"({"tabId":"t","json":"{}"})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(job.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(frames.wait_for(0s), std::future_status::timeout);

  base::write_all(writer.get(), base::read_file(outside.path() / "tone.ts"));
  writer.reset();
  EXPECT_THAT(job.get(), HasSubstr(R"("success":true)"));
  EXPECT_GT(fs::file_size(out), 0u);
  EXPECT_THAT(frames.get(), MatchesRegex(R"(\{"ok":true,"value":\["[^"]+"(,"[^"]+")*\]\})"));
  EXPECT_FALSE(frames_input_written());
}

}  // namespace
}  // namespace tallow::media
