/*
 * Turns Base64 media into Base64 results by way of ffmpeg and files on disk. Both jobs decode the
 * input first, then create the call's folder, write the input there, run ffmpeg and read its
 * output back. Frame extraction asks ffprobe for the duration and seeks to one position per frame;
 * without a duration, or when no seek gave a frame, one pass over the whole input takes its place.
 * The local CallFiles owns the folder, so it has to live until the last output is read.
 */
#include "media/media_jobs.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/base64.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/time.h"
#include "base/unicode.h"
#include "media/ffmpeg_locate.h"
#include "media/ffmpeg_runner.h"

namespace tallow::media {

namespace fs = std::filesystem;

namespace {

// One call's files, named by pid and millisecond stamp, in a private folder of the call's own
// below the job's work folder, removed with everything in it when the call ends: jobs run side by
// side, and two calls in one millisecond would otherwise share their names.
struct CallFiles {
  // Owns the folder: paths made by file() and input() are usable only while this object lives.
  base::TempDir dir;
  std::string tag;

  fs::path file(const std::string& name) const { return dir.path() / name; }
  fs::path input(const std::string& extension) const {
    return file("input_" + tag + "." + extension);
  }
};

// Creates the shared work folder if needed and then the call's own folder in it; a failure of
// either step carries the same message prefix.
CallFiles prepare_work_dir(const fs::path& data_root, const char* folder) {
  const fs::path work = ffmpeg_install_dir(data_root) / folder;
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) throw Error("创建临时目录失败: " + base::os_error_text(ec.value()));
  try {
    return CallFiles{
        base::TempDir::create_in(work, "call-"),
        std::to_string(::getpid()) + "_" + std::to_string(base::unix_millis(base::now_utc()))};
  } catch (const Error& e) {
    throw Error("创建临时目录失败: " + e.text());
  }
}

// The letters and digits of `ext`, in order.
std::string clean_extension(std::string_view ext) {
  std::string out;
  // Dropping dots and slashes keeps the extension from changing the path it is put into: ".MP4"
  // gives "MP4" and "../a.b" gives "ab". Letters outside ASCII stay, and the result may be empty.
  for (std::size_t pos = 0; pos < ext.size();) {
    const base::Utf8Step step = base::decode_utf8(ext, pos);
    if (step.valid && u_isalnum(static_cast<UChar32>(step.code_point))) {
      out.append(ext.substr(pos, step.length));
    }
    // Invalid bytes are stepped over too, so the loop ends only if decode_utf8 reports a length of
    // at least 1 for them.
    pos += step.length;
  }
  return out;
}

std::string decode_input(const std::string& b64) {
  try {
    return base::base64_decode(b64);
  } catch (const Error& e) {
    throw Error("base64 解码失败: " + e.text());
  }
}

void write_input(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so it comes before the check: a disk that fills up may show only
  // here. The one check then covers opening, writing and closing.
  out.close();
  if (!out) throw Error("写入临时文件失败: " + base::os_error_text(errno));
}

// An empty file is a success and gives an empty string; none means that the file could not be
// read.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::string run_failure(const char* what, const FfmpegRunResult& run) {
  return std::string(what) + "(exit " + std::to_string(run.exit_code) + "): " + run.stderr_text;
}

}  // namespace

// Starts ffprobe directly through base::run_process, not through the ffmpeg runner. Each failure
// ends as none, which sends extract_video_frames to its single pass instead of failing the job.
std::optional<double> probe_media_duration(const fs::path& data_root, const fs::path& media) {
  const std::optional<fs::path> probe = resolve_ffprobe_bin(data_root);
  if (!probe) return std::nullopt;
  base::ProcessOptions options;
  // The output options strip section wrappers and the key name, which leaves a bare number such as
  // "12.480000" for strtod.
  options.argv = {probe->string(),
                  "-v",
                  "error",
                  "-show_entries",
                  "format=duration",
                  "-of",
                  "default=noprint_wrappers=1:nokey=1",
                  media.string()};
  if (const char* path = std::getenv("PATH")) options.env["PATH"] = path;
  options.timeout = std::chrono::seconds(30);
  base::ProcessResult run;
  try {
    run = base::run_process(options);
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!run.success()) return std::nullopt;
  std::string text = base::to_utf8_lossy(run.stdout_data);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text has to be the number, so "N/A" gives none. strtod also accepts "inf" and "nan",
  // which is why the value is tested for being finite.
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string> extract_video_frames(const fs::path& data_root,
                                              const std::string& input_b64,
                                              const std::string& input_ext,
                                              std::uint32_t frame_count, std::uint32_t max_width,
                                              std::uint32_t jpeg_quality) {
  if (frame_count < 1 || frame_count > 32) throw Error("frame_count 必须在 1..=32 之间");
  // Decoding comes before the folder is made, so bad Base64 leaves nothing on disk.
  const std::string bytes = decode_input(input_b64);
  const CallFiles files = prepare_work_dir(data_root, ".frame_tmp");
  std::string extension = clean_extension(input_ext);
  if (extension.empty()) extension = "mp4";
  const fs::path input = files.input(extension);
  write_input(input, bytes);

  // Shrinks but never widens: with max_width 640 a 1920x1080 video becomes 640x360, and one 320
  // wide stays 320 wide. The -2 keeps the aspect ratio with an even height. The single quotes keep
  // the comma inside min() from being read as a filter separator.
  const std::string scale = "scale='min(" + std::to_string(max_width) + ",iw)':-2";
  const std::string quality = std::to_string(jpeg_quality);
  std::vector<std::string> frames;
  std::optional<std::string> failure;
  // A missing file adds no frame and raises no error, so the result can hold fewer than
  // frame_count frames.
  auto take = [&](const fs::path& frame) {
    if (std::optional<std::string> jpeg = read_file(frame)) {
      frames.push_back(base::base64_encode(*jpeg));
    }
    base::remove_quietly(frame);
  };
  // Records a failure instead of throwing, so one bad position does not cost the other frames.
  // Each new failure replaces the one before, and it is thrown only if no frame came out at all.
  auto run = [&](const std::vector<std::string>& args) -> bool {
    try {
      const FfmpegRunResult result = run_ffmpeg_process(data_root, args);
      if (result.exit_code == 0) return true;
      failure = run_failure("ffmpeg 抽帧失败", result);
    } catch (const Error& e) {
      failure = e.text();
    }
    return false;
  };

  if (const std::optional<double> duration = probe_media_duration(data_root, input)) {
    for (std::uint32_t i = 0; i < frame_count; ++i) {
      const double t = (i + 1) * *duration / frame_count;
      const fs::path frame = files.file(fmt::format("frame_{}_{:03}.jpg", files.tag, i));
      // "-ss" before "-i" seeks in the input, so ffmpeg does not have to decode everything ahead
      // of the position.
      if (run({"-y", "-ss", fmt::format("{:.3f}", t), "-i", input.string(), "-frames:v", "1",
               "-q:v", quality, "-vf", scale, frame.string()})) {
        take(frame);
      } else {
        base::remove_quietly(frame);
      }
    }
  }
  // Takes one frame per second from the start and stops after frame_count of them.
  if (frames.empty()) {
    const std::string pattern = files.file("frame_" + files.tag + "_%03d.jpg").string();
    if (run({"-y", "-i", input.string(), "-vf", scale + ",fps=1", "-frames:v",
             std::to_string(frame_count), "-q:v", quality, pattern})) {
      // ffmpeg numbers the files of an image pattern from 1, unlike the loop above, which names
      // its own from 0. A short clip fills only the first numbers; the rest are passed over by
      // take.
      for (std::uint32_t n = 1; n <= frame_count; ++n) {
        take(files.file(fmt::format("frame_{}_{:03}.jpg", files.tag, n)));
      }
    }
  }
  base::remove_quietly(input);
  if (!frames.empty()) return frames;
  throw Error(failure.value_or("抽帧失败:未产出任何帧"));
}

std::string transcode_audio_to_wav(const fs::path& data_root, const std::string& input_b64,
                                   const std::string& input_ext) {
  const std::string bytes = decode_input(input_b64);
  const CallFiles files = prepare_work_dir(data_root, ".transcode_tmp");
  const fs::path input = files.input(clean_extension(input_ext));
  const fs::path output = files.file("output_" + files.tag + ".wav");
  write_input(input, bytes);
  FfmpegRunResult result;
  try {
    result = run_ffmpeg_process(data_root, {"-y", "-i", input.string(), "-acodec", "pcm_s16le",
                                            "-ar", "16000", "-ac", "1", output.string()});
  } catch (const Error&) {
    // The input is deleted as soon as ffmpeg is done with it, on this path as on the normal one,
    // and the runner's error goes on unchanged.
    base::remove_quietly(input);
    throw;
  }
  base::remove_quietly(input);
  // The runner returns a non-zero exit as a result, so it has to be turned into an error here,
  // before the output is read.
  if (result.exit_code != 0) {
    base::remove_quietly(output);
    throw Error(run_failure("ffmpeg 转码失败", result));
  }
  std::optional<std::string> wav = read_file(output);
  if (!wav) throw Error("读取 WAV 文件失败: " + base::os_error_text(errno));
  base::remove_quietly(output);
  return base::base64_encode(*wav);
}

}  // namespace tallow::media
