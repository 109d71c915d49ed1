/*
 * Checks which ffmpeg command lines are accepted and what is really run. A shell script stands in
 * for ffmpeg: it logs its arguments, prints to both streams and exits with a code the test
 * chooses. Calls go through the JSON command, which refuses bad arguments with an "error: " text
 * before a process starts, and otherwise returns exit code and output. The log therefore shows
 * both the exact line that ran and, by its absence, that nothing ran.
 */
#include "media/ffmpeg_runner.h"

#include <gtest/gtest.h>

#include "media_fixture.h"

namespace tallow::media {
namespace {

namespace fs = std::filesystem;

// The log and exit code paths are written into the script text, because the script cannot receive
// them as variables. A missing exit file means code 0. Members are built in order, so those paths
// and the script must be declared before env, which points FFMPEG_BIN at it.
struct FfmpegRunTest : MediaFixture {
  fs::path input = workspaces / "w1" / "in.mp4";
  fs::path output = workspaces / "w1" / "out.wav";
  fs::path outside = tmp.path() / "outside.mp4";
  fs::path log = tmp.path() / "args.log";
  fs::path exit_file = tmp.path() / "exit-code";  // the runner passes no variables but PATH
  fs::path fake = script(tmp.path() / "fake-ffmpeg",
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() +
                             "'\necho out; echo err >&2; exit $(cat '" + exit_file.string() +
                             "' 2>/dev/null || echo 0)");
  testing::ScopedEnv env{"FFMPEG_BIN", fake.c_str()};

  FfmpegRunTest() {
    testing::write_file(input, "video");
    // The output has to exist beforehand, as a path argument that does not exist is refused.
    testing::write_file(output, "");
    testing::write_file(outside, "video");
  }
  std::string run(const std::vector<std::string>& args) {
    std::string list;
    // to_text quotes and escapes each argument, so pipes, quotes and brackets reach the command
    // unchanged.
    for (const auto& a : args) list += (list.empty() ? "" : ",") + json::to_text(a);
    return call("ffmpeg_run", "{\"args\":[" + list + "]}");
  }
};

// The lines of the fake's argument log.
std::vector<std::string> lines_of(const std::string& text) {
  // Text after the last newline is dropped; nothing is lost, since the script ends every argument
  // with one.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST_F(FfmpegRunTest, RunsTheCheckedLineWithoutStandardInput) {
  EXPECT_EQ(run({"-i", input.string(), "-vn", "-c:a", "pcm_s16le", "-y", output.string()}),
            R"({"exitCode":0,"stdout":"out\n","stderr":"err\n","success":true})");
  const std::vector<std::string> line = lines_of(testing::read_file(log));
  // 5 arguments are put in front (-nostdin, two whitelist options and their two values) and the 7
  // given ones follow, making 12.
  ASSERT_EQ(line.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(line.begin(), line.begin() + 4),
            (std::vector<std::string>{"-nostdin", "-protocol_whitelist", "file,pipe",
                                      "-format_whitelist"}));
  EXPECT_EQ(std::vector<std::string>(line.begin() + 5, line.end()),
            (std::vector<std::string>{"-i", input.string(), "-vn", "-c:a", "pcm_s16le", "-y",
                                      output.string()}));
  // Only demuxers that read their own file: no playlist, list, sequence or filter graph.
  const std::string formats = "," + line[4] + ",";
  // The commas on both sides make this a match on whole names, so a longer format name that merely
  // contains one of these does not count.
  for (const char* reader : {"hls", "dash", "concat", "image2", "lavfi", "tee", "imf"}) {
    EXPECT_EQ(formats.find("," + std::string(reader) + ","), std::string::npos) << reader;
  }
  for (const char* reader : {"mov", "matroska", "wav", "mp3", "png_pipe", "srt"}) {
    EXPECT_NE(formats.find("," + std::string(reader) + ","), std::string::npos) << reader;
  }
  // A non-zero exit is an ordinary result with success false, not an error. The line also shows
  // that "-" is accepted as the output of the null format.
  testing::write_file(exit_file, "1");
  EXPECT_EQ(run({"-i", input.string(), "-f", "null", "-"}),
            R"({"exitCode":1,"stdout":"out\n","stderr":"err\n","success":false})");
}

TEST_F(FfmpegRunTest, RefusedArgumentsAreNamedAndNothingRuns) {
  const std::string in = input.string();
  // Error texts print the workspaces folder with its links resolved, so the expected text needs
  // the canonical form as well.
  const std::string ws = fs::canonical(workspaces).string();
  const std::string prefix_text = "error: 禁止使用网络/管道协议前缀 '";
  const std::string tail_text = "'(安全限制:仅允许本地文件操作)";
  // The cases fall into groups: protocol prefixes, output lists with "|" or "[", paths,
  // file-reading filters, formats, and options that name files or replace the whitelists.
  // Mixed-case entries show that options, formats and filters are matched without regard to case.
  // The frame rate 30000/1001 is refused because its slash makes it count as a path, and a lone -i
  // because its value is missing.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-i", "HTTPS://host/a.mp4"}, prefix_text + "https://" + tail_text},
      {{"-i", "concat:" + in + "|" + in}, prefix_text + "concat:" + tail_text},
      {{"-i", "http://host/list.m3u8"}, prefix_text + "http://" + tail_text},
      {{"-i", "subfile,,start,0,end,10,,:" + in},
       "error: ffmpeg 参数不允许: subfile,,start,0,end,10,,:" + in},
      {{"-i", "async:" + in}, "error: ffmpeg 参数不允许: async:" + in},
      {{"-i", "file:" + in}, "error: ffmpeg 参数不允许: file:" + in},
      {{"-i", in, "-f", "TEE", "-y", ws + "/d|[f=u8]" + tmp.path().string() + "/evil.sh"},
       "error: ffmpeg 参数不允许: TEE"},
      {{"-i", in, "-y", ws + "/d|[f=u8]" + tmp.path().string() + "/evil.sh"},
       "error: ffmpeg 参数不允许: " + ws + "/d|[f=u8]" + tmp.path().string() + "/evil.sh"},
      {{"-i", in, "-y", "[f=u8]" + output.string()},
       "error: ffmpeg 参数不允许: [f=u8]" + output.string()},
      {{"-i", in + "|" + in}, "error: ffmpeg 参数不允许: " + in + "|" + in},
      {{"-i", in, "-metadata", "title=a|" + in}, "error: ffmpeg 参数不允许: title=a|" + in},
      {{"-i", "in.mp4"}, "error: ffmpeg 路径参数必须是绝对路径(当前: 'in.mp4')"},
      {{"-i", outside.string()},
       "error: ffmpeg 路径必须在 workspaces 目录下(当前: '" + outside.string() + "',workspaces: '" +
           ws + "')"},
      {{"-i", in, (workspaces / "w1" / "new.mp4").string()},
       "error: ffmpeg 路径不存在或无法访问( '" + (workspaces / "w1" / "new.mp4").string() +
           "'): No such file or directory (os error 2)"},
      {{"-i", in, "-vf", "movie=" + in}, "error: ffmpeg 参数不允许: movie=" + in},
      {{"-i", in, "-vf", "drawtext=textfile=x.txt"},
       "error: ffmpeg 参数不允许: drawtext=textfile=x.txt"},
      {{"-i", in, "-filter_complex", "[0:v]subtitles=a.srt"},
       "error: ffmpeg 参数不允许: [0:v]subtitles=a.srt"},
      {{"-i", in, "-af", "asendcmd=c='0 volume 1'"},
       "error: ffmpeg 参数不允许: asendcmd=c='0 volume 1'"},
      {{"-f", "lavfi", "-i", in}, "error: ffmpeg 参数不允许: lavfi"},
      {{"-f", "LAVFI", "-i", in}, "error: ffmpeg 参数不允许: LAVFI"},
      {{"-f", "concat", "-i", in}, "error: ffmpeg 参数不允许: concat"},
      {{"-f", "Concat", "-i", in}, "error: ffmpeg 参数不允许: Concat"},
      {{"-f", "HLS", "-i", in}, "error: ffmpeg 参数不允许: HLS"},
      {{"-F", "hls", "-i", in}, "error: ffmpeg 参数不允许: hls"},
      {{"-i", in, "-f", "mp4,Tee", output.string()}, "error: ffmpeg 参数不允许: mp4,Tee"},
      {{"-i", in, "-vf", "MOVIE=" + in}, "error: ffmpeg 参数不允许: MOVIE=" + in},
      {{"-i", in, "-Filter_Complex", "[0:v]Subtitles=a.srt"},
       "error: ffmpeg 参数不允许: [0:v]Subtitles=a.srt"},
      {{"-i", in, "-PassLogFile", "x"}, "error: ffmpeg 参数不允许: -PassLogFile"},
      {{"-I", "in.mp4"}, "error: ffmpeg 路径参数必须是绝对路径(当前: 'in.mp4')"},
      {{"-i", in, "-passlogfile", "x"}, "error: ffmpeg 参数不允许: -passlogfile"},
      {{"-i", in, "-vstats_file", "x"}, "error: ffmpeg 参数不允许: -vstats_file"},
      {{"-dump_attachment:t", "x", "-i", in}, "error: ffmpeg 参数不允许: -dump_attachment:t"},
      {{"-i", in, "-filter_script:v", "x"}, "error: ffmpeg 参数不允许: -filter_script:v"},
      {{"-i", in, "-filter_complex_script", "x"},
       "error: ffmpeg 参数不允许: -filter_complex_script"},
      {{"-protocol_whitelist", "file,http", "-i", in},
       "error: ffmpeg 参数不允许: -protocol_whitelist"},
      {{"-i", in, "-attach", in}, "error: ffmpeg 参数不允许: -attach"},
      {{"-i", in, "-r", "30000/1001", output.string()},
       "error: ffmpeg 路径参数必须是绝对路径(当前: '30000/1001')"},
      {{"-i"}, "error: ffmpeg 参数不允许: -i"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.error) << c.args.back();
  }
  // The script creates the log as soon as it starts, so a missing file proves that none of the
  // cases got that far.
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(FfmpegRunTest, PathsAreJudgedByWhereTheyLead) {
  fs::create_symlink(outside, workspaces / "w1" / "link.mp4");
  // The link sits inside the workspace but leads out, so it is refused. 60 is the length in bytes
  // of the message up to the quote that opens the path, with three bytes for each Chinese
  // character.
  EXPECT_EQ(run({"-i", (workspaces / "w1" / "link.mp4").string()}).substr(0, 60),
            std::string("error: ffmpeg 路径必须在 workspaces 目录下(当前: '").substr(0, 60));
  // A ".." step is fine as long as the resolved path stays inside; the first 13 characters of the
  // answer already show exit code 0.
  const std::string around = (workspaces / "w1" / ".." / "w1" / "in.mp4").string();
  EXPECT_EQ(run({"-i", around, "-f", "null", "-"}).substr(0, 13), R"({"exitCode":0)");
}

TEST_F(FfmpegRunTest, NeedsAProfileAndAnFfmpeg) {
  // Clears the profile folder, as if nobody had logged in.
  profile->dir.lock()->reset();
  EXPECT_EQ(run({"-y"}), "error: 请先登录后再操作本地文件");
  // Still without a profile, yet the protocol error wins: prefixes are checked before the profile
  // is asked for.
  EXPECT_EQ(run({"-i", "rtmp://x"}),
            "error: 禁止使用网络/管道协议前缀 'rtmp://'(安全限制:仅允许本地文件操作)");
  *profile->dir.lock() = profile_dir;
  testing::ScopedEnv none("FFMPEG_BIN", nullptr);
  // With FFMPEG_BIN unset, PATH must be emptied too, or an ffmpeg on the host would be found.
  testing::ScopedEnv no_path("PATH", "");
  EXPECT_EQ(run({"-y"}), "error: ffmpeg 未安装,请先在技能管理界面点击安装 ffmpeg 技能包");
}

TEST_F(FfmpegRunTest, ARunPastItsLimitIsKilled) {
  // Thirty seconds is far beyond the limit below, so a quick return means that the run was cut
  // short.
  const fs::path slow = script(tmp.path() / "slow-ffmpeg", "sleep 30");
  testing::ScopedEnv env2("FFMPEG_BIN", slow.c_str());
  try {
    // Called directly instead of through the command, so that a limit of one second can be passed
    // in.
    run_ffmpeg_process(data_root, {}, std::chrono::seconds(1));
    ADD_FAILURE() << "no time limit";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "ffmpeg 执行超时(1s),已终止子进程");
  }
}

}  // namespace
}  // namespace tallow::media
