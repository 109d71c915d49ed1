// The media and raw-byte paths beside the tools they wrap, in one run:
// - frames of a 10-second 1080p video (6 frames, 1280 px, quality 3, as the interface asks for
//   video understanding) against the same ffprobe and ffmpeg commands run directly;
// - read_file_bytes of 50 MB with its JSON reply against `cat` to /dev/null plus writing that
//   JSON.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/base64.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/file_bytes.h"
#include "json/byte_array.h"
#include "media/media_jobs.h"

namespace {

using namespace tallow;
namespace fs = std::filesystem;

base::ProcessResult run(std::vector<std::string> argv) {
  base::ProcessOptions o;
  o.argv = std::move(argv);
  o.inherit_env = true;
  // 1 GiB, far above what the commands here print.
  o.stdout_cap = std::size_t{1} << 30;
  return base::run_process(o);
}

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Fixture {
  // Must stay the first member: the paths below are initialised from it, in declaration order.
  base::TempDir tmp = base::TempDir::create("media-bench-");
  fs::path video = tmp.path() / "video.mp4";
  fs::path blob = tmp.path() / "blob.bin";
  fs::path data_root = tmp.path() / "data";
  std::string video_b64;

  // Making the video (250 frames) and encoding it to base64 happen here, outside the timed loops.
  Fixture() {
    run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
         "testsrc=duration=10:size=1920x1080:rate=25", "-pix_fmt", "yuv420p", video.string()});
    std::string bytes(50u << 20, '\0');
    // 131 is odd, so each run of 256 bytes holds every byte value once: 7, 138, 13 and so on. The
    // JSON numbers therefore mix one, two and three digits.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    base::write_file_atomic(blob, bytes);
    video_b64 = base::base64_encode(slurp(video));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The video goes in as base64 text, so handling that text is timed too; the commands run by hand
// read the file directly.
void BM_ExtractFrames_Ours(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        media::extract_video_frames(f.data_root, f.video_b64, "mp4", 6, 1280, 3));
  }
}
BENCHMARK(BM_ExtractFrames_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExtractFrames_FfmpegByHand(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path out = f.tmp.path() / "frame.jpg";
  for (auto _ : state) {
    run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
         "default=noprint_wrappers=1:nokey=1", f.video.string()});
    for (int i = 1; i <= 6; ++i) {
      // Seek times run from 1.666667 to 10.000000 seconds. Without -y ffmpeg would refuse to
      // overwrite frame.jpg, which each call reuses. The quotes inside the filter keep the comma
      // in min() from ending it; -2 keeps the aspect ratio with an even height, so 1920x1080
      // becomes 1280x720.
      run({"ffmpeg", "-nostdin", "-y", "-ss", std::to_string(10.0 * i / 6), "-i", f.video.string(),
           "-frames:v", "1", "-q:v", "3", "-vf", "scale='min(1280,iw)':-2", out.string()});
    }
  }
}
BENCHMARK(BM_ExtractFrames_FfmpegByHand)->Unit(benchmark::kMillisecond)->Iterations(5);

// The file is read again in each iteration, so both the read and the JSON text are timed.
void BM_ReadFileBytes50MB_Ours(benchmark::State& state) {
  Fixture& f = fixture();
  const base::FileScope scope{f.data_root, f.tmp.path(), std::nullopt};
  for (auto _ : state) {
    const json::ByteArray bytes{base::read_file_bytes(scope, f.blob.string())};
    benchmark::DoNotOptimize(json::to_text(bytes));
  }
}
BENCHMARK(BM_ReadFileBytes50MB_Ours)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReadFileBytes50MB_CatPlusJson(benchmark::State& state) {
  Fixture& f = fixture();
  // Loaded once before the loop: in the timed part cat does the reading and to_text the writing.
  const json::ByteArray bytes{slurp(f.blob)};
  for (auto _ : state) {
    // With sh -c, the first argument after the script becomes $0, so the path needs no quoting of
    // its own within the script.
    run({"sh", "-c", "cat \"$0\" > /dev/null", f.blob.string()});
    benchmark::DoNotOptimize(json::to_text(bytes));
  }
}
BENCHMARK(BM_ReadFileBytes50MB_CatPlusJson)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
