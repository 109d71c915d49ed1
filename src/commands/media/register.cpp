/*
 * Binds the ffmpeg command names to functions of the media library. Each handler receives the
 * DataRootState and passes its path down, and the registration call decides how it runs: state
 * queries and the uninstall are sync, the install is async, and runs and media jobs are blocking.
 * The state and arg entries pair by position with the handler's parameters, so both lists must
 * change together.
 */
#include "commands/media/register.h"

#include "app/app.h"
#include "data_root/data_root.h"
#include "db/profile_state.h"
#include "media/ffmpeg_install.h"
#include "media/ffmpeg_install_state.h"
#include "media/ffmpeg_runner.h"
#include "media/media_jobs.h"

namespace tallow::commands::media {

namespace {

namespace ffmpeg = ::tallow::media;
using data_root::DataRootState;

// The callback turns each progress report into an event carrying its JSON text, while the outcome
// travels separately as the return value. It holds app by reference, so app must outlive the
// install.
ffmpeg::FfmpegInstallResult ffmpeg_install_cmd(app::App& app, const DataRootState& root) {
  return ffmpeg::install_ffmpeg(root.path(), [&app](const ffmpeg::FfmpegInstallProgress& progress) {
    app.emit("tm-ffmpeg-install-progress", json::to_text(progress));
  });
}

}  // namespace

// The ffmpeg jobs run on the blocking pool: one can take minutes (the runner lets one process run
// at a time), and neither the command thread nor the async runtime may wait for it.
void register_media_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  r.add_sync(
      "ffmpeg_get_install_state",
      [](const DataRootState& root) { return ffmpeg::get_ffmpeg_install_state(root.path()); },
      state<DataRootState>("dataRoot"));
  r.add_sync(
      "ffmpeg_check_availability",
      [](const DataRootState& root) { return ffmpeg::check_ffmpeg_availability(root.path()); },
      state<DataRootState>("dataRoot"));
  r.add_sync(
      "ffmpeg_uninstall", [](const DataRootState& root) { ffmpeg::uninstall_ffmpeg(root.path()); },
      state<DataRootState>("dataRoot"));
  r.add_async("ffmpeg_install", &ffmpeg_install_cmd, app::app_handle(),
              state<DataRootState>("dataRoot"));
  r.add_blocking(
      "ffmpeg_run",
      [](const DataRootState& root, db::ProfileState& profile,
         const std::vector<std::string>& args) {
        return ffmpeg::ffmpeg_run(root.path(), profile, args);
      },
      state<DataRootState>("dataRoot"), state<db::ProfileState>("profile"),
      arg<std::vector<std::string>>("args"));
  // The three numbers share one type, so swapping two of them here or in the lambda would still
  // compile and silently change the job.
  r.add_blocking(
      "ffmpeg_extract_frames",
      [](const DataRootState& root, const std::string& input, const std::string& ext,
         std::uint32_t count, std::uint32_t width, std::uint32_t quality) {
        return ffmpeg::extract_video_frames(root.path(), input, ext, count, width, quality);
      },
      state<DataRootState>("dataRoot"), arg<std::string>("inputB64"), arg<std::string>("inputExt"),
      arg<std::uint32_t>("frameCount"), arg<std::uint32_t>("maxWidth"),
      arg<std::uint32_t>("jpegQuality"));
  r.add_blocking(
      "ffmpeg_transcode_audio_to_wav",
      [](const DataRootState& root, const std::string& input, const std::string& ext) {
        return ffmpeg::transcode_audio_to_wav(root.path(), input, ext);
      },
      state<DataRootState>("dataRoot"), arg<std::string>("inputB64"), arg<std::string>("inputExt"));
}

}  // namespace tallow::commands::media
