#pragma once
// Where the media tools come from: the sources file shipped beside the program, the install
// folder under the data root, and the ffmpeg and ffprobe executables to run. Nothing is cached:
// every call reads the environment, the folder and the file anew.
#include <filesystem>
#include <optional>
#include <string_view>

#include "media/ffmpeg_sources_records.h"

namespace tallow::media {

inline constexpr std::string_view kFfmpegExe = "ffmpeg";
inline constexpr std::string_view kFfprobeExe = "ffprobe";

// The application's resource folder: TALLOWMERE_RESOURCE_DIR when set, else "resources" beside
// the executable (none when the executable cannot be found).
std::optional<std::filesystem::path> application_resource_dir();

// data root / "bin" / "ffmpeg".
std::filesystem::path ffmpeg_install_dir(const std::filesystem::path& data_root);

// Reads "ffmpeg-sources.json" from `resource_dir`, else from the source tree's resources folder.
// Throws Error "找不到 ffmpeg-sources.json (...)", "读取 ffmpeg-sources.json 失败 ({path}): {text}",
// "解析 ffmpeg-sources.json 失败: {message}" (also for a "zip" or "gzip-split" mirror of any
// platform without `sha256`, or a "gzip-split" one with `ffprobe_url` without `ffprobe_sha256`).
FfmpegSourceConfig load_ffmpeg_sources(const std::optional<std::filesystem::path>& resource_dir);

// The entry of this platform ("linux"). Throws the errors above, or Error
// "当前平台(linux)未配置 ffmpeg 下载源,请手动下载 ffmpeg 并设置 FFMPEG_BIN 环境变量".
SourceEntry current_platform_ffmpeg_sources(
    const std::optional<std::filesystem::path>& resource_dir);

// The ffmpeg to run: FFMPEG_BIN when it names something that exists, else the installed copy,
// else the first match on PATH (absolute entries only). None when nothing is found; never throws.
std::optional<std::filesystem::path> resolve_ffmpeg_bin(const std::filesystem::path& data_root);
// The same with FFMPEG_PROBE_BIN and "ffprobe".
std::optional<std::filesystem::path> resolve_ffprobe_bin(const std::filesystem::path& data_root);

// The first regular file named exactly `name` below `folder`, depth first in listing order;
// symbolic links are not followed. None when there is none or the folder cannot be read.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::string_view name);

}  // namespace tallow::media
