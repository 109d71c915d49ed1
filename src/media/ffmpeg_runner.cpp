/*
 * Runs ffmpeg with a caller's arguments, one process at a time, and returns its output and exit
 * status. A request passes the protocol check, then the lookup of the active profile, then the
 * argument check against that profile's workspaces, and only then reaches the process. A missing
 * program, a failed start and a timeout are thrown; an ffmpeg that ran and failed is returned as a
 * result.
 */
#include "media/ffmpeg_runner.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/unicode.h"
#include "data_root/data_root.h"
#include "db/profile_state.h"
#include "media/ffmpeg_args.h"
#include "media/ffmpeg_locate.h"

namespace tallow::media {

namespace fs = std::filesystem;

TALLOW_JSON_DEFINE_RECORD(FfmpegRunResult, "FfmpegRunResult",
                          field("exitCode", &FfmpegRunResult::exit_code),
                          field("stdout", &FfmpegRunResult::stdout_text),
                          field("stderr", &FfmpegRunResult::stderr_text),
                          field("success", &FfmpegRunResult::success))

namespace {

// Shared by the whole process, so runs for different profiles also wait for each other.
std::mutex& ffmpeg_run_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

FfmpegRunResult run_ffmpeg_process(const fs::path& data_root, const std::vector<std::string>& args,
                                   std::chrono::seconds limit) {
  const std::optional<fs::path> program = resolve_ffmpeg_bin(data_root);
  if (!program) throw Error("ffmpeg 未安装,请先在技能管理界面点击安装 ffmpeg 技能包");
  // Taken before the process starts, so time spent waiting here does not count against `limit`.
  std::lock_guard<std::mutex> hold(ffmpeg_run_lock());
  // An empty folder of its own, so a relative name can never reach anything.
  base::TempDir work = base::TempDir::create("tallowmere-ffmpeg-");
  base::ProcessOptions options;
  options.argv.reserve(args.size() + 2);
  options.argv.push_back(program->string());
  // Keeps ffmpeg from reading standard input, where it would otherwise wait for interactive
  // commands.
  options.argv.push_back("-nostdin");
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  if (const char* path = std::getenv("PATH")) options.env["PATH"] = path;
  options.cwd = work.path();
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  options.stdout_cap = 64u << 20;
  base::ProcessResult run;
  try {
    run = base::run_process(options);
  } catch (const Error& e) {
    throw Error("启动 ffmpeg 失败: " + e.text());
  }
  if (run.timed_out) {
    throw Error("ffmpeg 执行超时(" + std::to_string(limit.count()) + "s),已终止子进程");
  }
  FfmpegRunResult result;
  // Follows the shell convention for a process ended by a signal: signal 9 gives 137. With neither
  // a code nor a signal the result is -1.
  result.exit_code = run.exit_code.value_or(run.signal ? 128 + *run.signal : -1);
  result.stdout_text = base::to_utf8_lossy(run.stdout_data);
  result.stderr_text = base::to_utf8_lossy(run.stderr_data);
  // Output cut off at a cap counts as failure even with exit code 0, since the caller would get
  // incomplete data.
  result.success = run.exit_code == 0 && !run.capped();
  return result;
}

FfmpegRunResult validate_and_run_ffmpeg_args(const fs::path& data_root, const fs::path& profile_dir,
                                             const std::vector<std::string>& args) {
  return run_ffmpeg_process(data_root, checked_ffmpeg_args(profile_dir / "workspaces", args));
}

FfmpegRunResult ffmpeg_run(const fs::path& data_root, db::ProfileState& profile,
                           const std::vector<std::string>& args) {
  refuse_protocol_prefixes(args);  // before the profile, so such a list never gets further
  return validate_and_run_ffmpeg_args(data_root, db::require_active_profile_dir(profile), args);
}

}  // namespace tallow::media
