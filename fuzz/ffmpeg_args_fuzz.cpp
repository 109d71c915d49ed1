// Any argument list (NUL-separated; "$WS" stands for the workspaces folder) through the ffmpeg
// argument check: it may only refuse with Error, and in a list it lets through every argument
// with a path separator that is not an option is one name inside the workspaces, and no format
// value names a refused format.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "media/ffmpeg_args.h"

namespace {

namespace fs = std::filesystem;

// A workspaces folder holding one input and one output, made once for the whole run.
const fs::path& workspaces() {
  static const tallow::base::TempDir dir = [] {
    tallow::base::TempDir made = tallow::base::TempDir::create("fuzz-ffmpeg-");
    fs::create_directories(made.path() / "workspaces" / "w1");
    tallow::base::write_file_atomic(made.path() / "workspaces" / "w1" / "in.mp4", "in");
    tallow::base::write_file_atomic(made.path() / "workspaces" / "w1" / "out.wav", "");
    return made;
  }();
  static const fs::path path = fs::canonical(dir.path() / "workspaces");
  return path;
}

std::vector<std::string> split_args(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  for (std::string& arg : args) {
    for (std::size_t at; (at = arg.find("$WS")) != std::string::npos;) {
      arg.replace(at, 3, workspaces().string());
    }
  }
  return args;
}

bool inside_workspaces(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return false;
  const std::string text = canonical.string();
  return text == workspaces().string() || text.starts_with(workspaces().string() + "/");
}

void require(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::vector<std::string> args = split_args(data, size);
  std::vector<std::string> out;
  try {
    out = tallow::media::checked_ffmpeg_args(workspaces(), args);
  } catch (const tallow::Error&) {
    return 0;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string& arg = out[i];
    if (arg.empty() || arg == "-") {
      continue;
    } else if (arg.front() != '-' && arg.find_first_of("/\\") != std::string::npos) {
      require(arg.find('|') == std::string::npos && inside_workspaces(arg));
    } else if (tallow::base::ascii_lower(arg.substr(0, arg.find(':'))) == "-f" &&
               i + 1 < out.size()) {
      const std::string format = "," + tallow::base::ascii_lower(out[i + 1]) + ",";
      for (const char* refused : {",tee,", ",lavfi,", ",concat,", ",hls,"}) {
        require(format.find(refused) == std::string::npos);
      }
    }
  }
  return 0;
}
