/*
 * Checks an ffmpeg argument list and runs the program with it. The checks refuse protocol prefixes
 * first, then walk the list, letting through known options and requiring paths to lie under the
 * profile's workspaces folder. The runner finds the program, waits for its turn on a process-wide
 * lock, runs in an empty temporary folder with a time limit, and turns the outcome into a
 * FfmpegRunResult. Refused arguments, a missing program, a failed start and a timeout are thrown
 * as Error; a non-zero exit is an ordinary result with success false.
 */
#include "commands/media/ffmpeg_runner.h"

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
#include "commands/media/ffmpeg_locate.h"
#include "data_root/data_root.h"

namespace tallow::commands::media {

namespace fs = std::filesystem;

// The members are called stdout_text and stderr_text because stdout and stderr are macros in the C
// library; the JSON keys keep the short names.
TALLOW_JSON_DEFINE_RECORD(FfmpegRunResult, "FfmpegRunResult",
                          field("exitCode", &FfmpegRunResult::exit_code),
                          field("stdout", &FfmpegRunResult::stdout_text),
                          field("stderr", &FfmpegRunResult::stderr_text),
                          field("success", &FfmpegRunResult::success))

namespace {

constexpr std::array<std::string_view, 18> kForbiddenPrefixes = {
    "rtmp://", "rtmps://", "rtsp://", "http://", "https://", "ftp://",
    "sftp://", "ftps://",  "udp://",  "tcp://",  "tls://",   "sctp://",
    "rtp://",  "concat:",  "pipe:",   "lavfi:",  "data:",    "crypto:"};

// Options the interface's media tools and common transcodes use, by name without a stream
// specifier (":v", ":a:0"); the bool says whether the option takes a value.
struct AllowedOption {
  std::string_view name;
  // Decides whether the checker consumes the next argument too. A wrong value here shifts the
  // reading of everything after it, so a value would be taken for an option or an output file.
  bool takes_value;
};
constexpr AllowedOption kAllowedOptions[] = {
    {"-i", true},
    {"-y", false},
    {"-n", false},
    {"-f", true},
    {"-c", true},
    {"-codec", true},
    {"-vcodec", true},
    {"-acodec", true},
    {"-scodec", true},
    {"-preset", true},
    {"-crf", true},
    {"-tune", true},
    {"-profile", true},
    {"-level", true},
    {"-pix_fmt", true},
    {"-vf", true},
    {"-af", true},
    {"-filter", true},
    {"-filter_complex", true},
    {"-lavfi", true},
    {"-b", true},
    {"-ab", true},
    {"-maxrate", true},
    {"-minrate", true},
    {"-bufsize", true},
    {"-ar", true},
    {"-ac", true},
    {"-ss", true},
    {"-to", true},
    {"-t", true},
    {"-sseof", true},
    {"-frames", true},
    {"-vframes", true},
    {"-aframes", true},
    {"-q", true},
    {"-qscale", true},
    {"-r", true},
    {"-s", true},
    {"-aspect", true},
    {"-map", true},
    {"-map_metadata", true},
    {"-map_chapters", true},
    {"-metadata", true},
    {"-movflags", true},
    {"-g", true},
    {"-threads", true},
    {"-loglevel", true},
    {"-v", true},
    {"-strict", true},
    {"-sample_fmt", true},
    {"-channel_layout", true},
    {"-disposition", true},
    {"-fps_mode", true},
    {"-vsync", true},
    {"-itsoffset", true},
    {"-vn", false},
    {"-an", false},
    {"-sn", false},
    {"-dn", false},
    {"-hide_banner", false},
    {"-shortest", false},
    {"-nostats", false},
    {"-stats", false},
    {"-copyts", false},
};

// Filters that open files or sockets by name, and formats that read other files or run filters.
constexpr std::string_view kRefusedFilters[] = {
    "movie", "amovie", "subtitles", "ass",        "textfile", "sendcmd", "asendcmd",
    "zmq",   "azmq",   "frei0r",    "frei0r_src", "ladspa",   "lv2"};
// Matched against the value of -f, whether it stands before an input or an output.
constexpr std::string_view kRefusedFormats[] = {"lavfi", "concat", "hls", "tee"};

bool is_filter_option(std::string_view name) {
  return name == "-vf" || name == "-af" || name == "-filter" || name == "-filter_complex" ||
         name == "-lavfi";
}

// Returns a pointer into the static table, or null for an option that is not listed.
const AllowedOption* find_option(std::string_view name) {
  for (const AllowedOption& option : kAllowedOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Being noreturn, it lets callers go on without an else: after the null check in
// checked_ffmpeg_args, option is known to be set.
[[noreturn]] void refuse(const std::string& argument) {
  throw Error("ffmpeg 参数不允许: " + argument);
}

// Splits the graph into runs of letters, digits and underscores and compares whole words, without
// parsing the graph. "scale=2,movie=a.mp4" gives scale, 2, movie and is refused at the third,
// while "movies" does not match. A refused name used as a plain parameter value is refused as
// well.
bool names_refused_filter(std::string_view graph) {
  std::size_t i = 0;
  while (i < graph.size()) {
    auto word_char = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    while (i < graph.size() && !word_char(graph[i])) ++i;
    const std::size_t start = i;
    while (i < graph.size() && word_char(graph[i])) ++i;
    const std::string_view word = graph.substr(start, i - start);
    for (std::string_view refused : kRefusedFilters) {
      if (word == refused) return true;
    }
  }
  return false;
}

bool looks_like_path(std::string_view argument) {
  // Linux has no drive letters: a path is anything with a separator in it.
  return argument.find('/') != std::string_view::npos ||
         argument.find('\\') != std::string_view::npos;
}

// workspaces must already be canonical, as checked_ffmpeg_args makes it; otherwise the comparison
// below would set a resolved path against an unresolved one.
void check_path(const fs::path& workspaces, const std::string& argument) {
  if (argument.empty() || argument.front() != '/') {
    throw Error("ffmpeg 路径参数必须是绝对路径(当前: '" + argument + "')");
  }
  std::error_code ec;
  // Resolves symbolic links and ".." first, so the comparison sees where the path really leads.
  const fs::path canonical = fs::canonical(argument, ec);
  if (ec) {
    throw Error("ffmpeg 路径不存在或无法访问( '" + argument +
                "'): " + base::os_error_text(ec.value()));
  }
  // Compares component by component, not as text: with /p/workspaces as the base,
  // /p/workspaces/a.mp4 passes, but /p/workspaces2/a.mp4 fails although its text begins the same
  // way.
  const auto mismatch =
      std::mismatch(workspaces.begin(), workspaces.end(), canonical.begin(), canonical.end());
  if (mismatch.first != workspaces.end()) {
    throw Error("ffmpeg 路径必须在 workspaces 目录下(当前: '" + canonical.string() +
                "',workspaces: '" + workspaces.string() + "')");
  }
}

// One mutex for the whole process, created on first use, so runs happen one at a time.
std::mutex& ffmpeg_run_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void refuse_protocol_prefixes(const std::vector<std::string>& args) {
  for (const std::string& argument : args) {
    const std::string lower = base::ascii_lower(argument);
    for (std::string_view prefix : kForbiddenPrefixes) {
      if (lower.starts_with(prefix)) {
        throw Error("禁止使用网络/管道协议前缀 '" + std::string(prefix) +
                    "'(安全限制:仅允许本地文件操作)");
      }
    }
  }
}

std::vector<std::string> checked_ffmpeg_args(const fs::path& workspaces,
                                             const std::vector<std::string>& args) {
  refuse_protocol_prefixes(args);
  std::error_code ec;
  const fs::path allowed = fs::canonical(workspaces, ec);
  if (ec) {
    throw Error("workspaces 目录无法访问( " + data_root::display_path(workspaces) +
                " ): " + base::os_error_text(ec.value()));
  }
  std::vector<std::string> out;
  // Each -i adds two extra strings, so the spare 8 covers four inputs before the vector has to
  // grow.
  out.reserve(args.size() + 8);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
    // Must come before the next test, which would treat a lone "-" as a file name and refuse it as
    // not absolute.
    if (argument == "-") {  // standard output, which the runner captures
      out.push_back(argument);
      continue;
    }
    // An empty argument also lands here, and check_path refuses it.
    if (argument.size() < 2 || argument.front() != '-') {
      check_path(allowed, argument);  // an output file
      out.push_back(argument);
      continue;
    }
    // Cuts the stream specifier: "-c:v" is looked up as "-c" and "-b:a:0" as "-b". Without a
    // colon, find gives npos and the whole argument is the name. The full argument is what gets
    // passed on.
    const std::string_view name = std::string_view(argument).substr(0, argument.find(':'));
    const AllowedOption* option = find_option(name);
    if (option == nullptr) refuse(argument);
    if (!option->takes_value) {
      out.push_back(argument);
      continue;
    }
    // An option that needs a value but stands last is refused, which also keeps the read below in
    // range.
    if (i + 1 == args.size()) refuse(argument);
    // Advancing i consumes the value, so one that begins with "-" is not read as an option.
    const std::string& value = args[++i];
    if (name == "-i") {
      check_path(allowed, value);
      // ffmpeg applies an option to the file that follows it, so the whitelist has to be added
      // before the -i pushed below, once per input.
      out.insert(out.end(), {"-protocol_whitelist", "file,pipe"});
    } else if (is_filter_option(name) && names_refused_filter(value)) {
      refuse(value);
    } else if (name == "-f" && std::find(std::begin(kRefusedFormats), std::end(kRefusedFormats),
                                         value) != std::end(kRefusedFormats)) {
      refuse(value);
    } else if (looks_like_path(value)) {
      check_path(allowed, value);
    }
    out.push_back(argument);
    out.push_back(value);
  }
  return out;
}

// Runs args as given, without checking them; validate_and_run_ffmpeg_args is the entry that checks
// first.
FfmpegRunResult run_ffmpeg_process(const fs::path& data_root, const std::vector<std::string>& args,
                                   std::chrono::seconds limit) {
  const std::optional<fs::path> program = resolve_ffmpeg_bin(data_root);
  if (!program) throw Error("ffmpeg 未安装,请先在技能管理界面点击安装 ffmpeg 技能包");
  // Held until the function returns. Waiting here does not count towards limit, which applies only
  // to the process run below.
  std::lock_guard<std::mutex> hold(ffmpeg_run_lock());
  // An empty folder of its own, so a relative name can never reach anything.
  base::TempDir work = base::TempDir::create("tallowmere-ffmpeg-");
  base::ProcessOptions options;
  options.argv.reserve(args.size() + 2);
  options.argv.push_back(program->string());
  options.argv.push_back("-nostdin");
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // PATH may be unset, and building a string from a null pointer is undefined, hence the test.
  if (const char* path = std::getenv("PATH")) options.env["PATH"] = path;
  options.cwd = work.path();
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  // 64 MiB, that is 67108864 bytes.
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
  // Without an exit code, a signal is reported the way shells do it, so signal 9 gives 137; with
  // neither, the code is -1.
  result.exit_code = run.exit_code.value_or(run.signal ? 128 + *run.signal : -1);
  // The output may hold any bytes, while the result is sent as JSON, which needs valid Unicode
  // text.
  result.stdout_text = base::to_utf8_lossy(run.stdout_data);
  result.stderr_text = base::to_utf8_lossy(run.stderr_data);
  // An absent exit code does not equal 0, so a killed run is no success, nor is one whose output
  // hit the cap, even with exit code 0.
  result.success = run.exit_code == 0 && !run.capped();
  return result;
}

FfmpegRunResult validate_and_run_ffmpeg_args(const fs::path& data_root, const fs::path& profile_dir,
                                             const std::vector<std::string>& args) {
  // The arguments are checked before the runner is entered, so a refused list never waits for the
  // lock or looks for the program.
  return run_ffmpeg_process(data_root, checked_ffmpeg_args(profile_dir / "workspaces", args));
}

}  // namespace tallow::commands::media
