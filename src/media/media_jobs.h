#pragma once
// Media jobs on files the interface hands over as Base64: still frames of a video, spread over
// its length, and the audio as 16 kHz mono 16-bit PCM WAV. The input is written into a private
// folder of the call's own below a work folder in the install folder, ffmpeg runs through the one
// runner, and the call's folder is removed again with every file in it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallow::media {

// The media's duration in seconds by ffprobe (30-second limit); none without ffprobe, on failure,
// or for a value that is not a finite number above 0.
std::optional<double> probe_media_duration(const std::filesystem::path& data_root,
                                           const std::filesystem::path& media);

// JPEG frames as Base64, in frame order. Throws Error "frame_count 必须在 1..=32 之间",
// "base64 解码失败: {text}", "创建临时目录失败: {text}", "写入临时文件失败: {text}", then the last
// failure of the runs ("ffmpeg 抽帧失败(exit {code}): {stderr}" or the runner's text) or
// "抽帧失败:未产出任何帧" when no frame came out.
std::vector<std::string> extract_video_frames(const std::filesystem::path& data_root,
                                              const std::string& input_b64,
                                              const std::string& input_ext,
                                              std::uint32_t frame_count, std::uint32_t max_width,
                                              std::uint32_t jpeg_quality);

// The WAV file as Base64. Throws Error "base64 解码失败: {text}", "创建临时目录失败: {text}",
// "写入临时文件失败: {text}", the runner's texts, "读取 WAV 文件失败: {text}",
// "ffmpeg 转码失败(exit {code}): {stderr}".
std::string transcode_audio_to_wav(const std::filesystem::path& data_root,
                                   const std::string& input_b64, const std::string& input_ext);

}  // namespace tallow::media
