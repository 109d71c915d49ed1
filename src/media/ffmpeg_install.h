#pragma once
// ffmpeg_install: downloads ffmpeg and ffprobe from the mirrors of the sources file, checks every
// download by its SHA-256 before anything is unpacked, unpacks without leaving the unpack folder,
// copies the executables into the install folder (0755) and records the outcome, reporting
// progress as "tm-ffmpeg-install-progress" events. One install runs at a time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "json/codec.h"
#include "media/ffmpeg_install_state.h"

namespace tallow::media {

struct FfmpegInstallProgress {
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  std::uint8_t percent = 0;
  std::string phase;
};
TALLOW_JSON_DECLARE_RECORD(FfmpegInstallProgress);

struct InstallOptions {
  std::optional<std::filesystem::path> resource_dir;  // where the sources file lies
  std::chrono::milliseconds connect_timeout{15'000};
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
  std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
  std::uint64_t max_unpacked_bytes = std::uint64_t{2} << 30;  // of one gzip file
  std::function<void(const FfmpegInstallProgress&)> on_progress;
};

// Throws Error with the first failure outside the mirror loop ("创建安装目录失败: ...", the
// sources file's texts, "ffmpeg 正在安装中,请勿重复点击"), or with
// "所有下载源均失败,已尝试: {labels}\n最后一次错误: {error}" after every mirror failed (the
// failed state is stored then), "解压后未找到 ffmpeg 可执行文件（包结构异常）",
// "复制 ffmpeg 失败: {text}" and the state file's texts.
FfmpegInstallResult install_ffmpeg_from_sources(const std::filesystem::path& data_root,
                                                const InstallOptions& options);

// The command ffmpeg_install: install_ffmpeg_from_sources with the sources file of the
// application's resource folder, reporting progress to `on_progress`. Throws its texts.
FfmpegInstallResult install_ffmpeg(
    const std::filesystem::path& data_root,
    const std::function<void(const FfmpegInstallProgress&)>& on_progress);

}  // namespace tallow::media
