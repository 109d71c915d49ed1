#pragma once
// Every ffmpeg job goes through one runner: one process at a time in the whole program, no
// standard input, a time limit that kills it, an empty private working folder. `ffmpeg_run`
// checks an argument list from the interface first: local files inside the active profile's
// workspaces only, no network or pipe protocols, no option or filter that opens files by name.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "json/codec.h"
#include "media/ffmpeg_args.h"

namespace tallow::db {
class ProfileState;
}

namespace tallow::media {

struct FfmpegRunResult {
  int exit_code = 0;
  std::string stdout_text;  // UTF-8, invalid sequences replaced
  std::string stderr_text;
  bool success = false;  // exit code 0
};
TALLOW_JSON_DECLARE_RECORD(FfmpegRunResult);

inline constexpr std::chrono::seconds kFfmpegTimeLimit{600};

// Runs the ffmpeg that resolve_ffmpeg_bin finds with "-nostdin" and then `args`, under the
// process-wide ffmpeg lock. A non-zero exit is a result, not an error. Throws Error
// "ffmpeg 未安装,请先在技能管理界面点击安装 ffmpeg 技能包", "启动 ffmpeg 失败: {text}",
// "ffmpeg 执行超时({limit}s),已终止子进程".
FfmpegRunResult run_ffmpeg_process(const std::filesystem::path& data_root,
                                   const std::vector<std::string>& args,
                                   std::chrono::seconds limit = kFfmpegTimeLimit);

// The body of ffmpeg_run: checks, then runs. Throws the texts of both functions above.
FfmpegRunResult validate_and_run_ffmpeg_args(const std::filesystem::path& data_root,
                                             const std::filesystem::path& profile_dir,
                                             const std::vector<std::string>& args);

// The command ffmpeg_run: the protocol check, then the checks and the run inside the active
// profile's workspaces. Throws the error of refuse_protocol_prefixes, then that of
// db::require_active_profile_dir, then the texts of validate_and_run_ffmpeg_args.
FfmpegRunResult ffmpeg_run(const std::filesystem::path& data_root, db::ProfileState& profile,
                           const std::vector<std::string>& args);

}  // namespace tallow::media
