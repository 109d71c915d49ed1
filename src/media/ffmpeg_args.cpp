#include "media/ffmpeg_args.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "data_root/data_root.h"

namespace tallow::media {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 18> kForbiddenPrefixes = {
    "rtmp://", "rtmps://", "rtsp://", "http://", "https://", "ftp://",
    "sftp://", "ftps://",  "udp://",  "tcp://",  "tls://",   "sctp://",
    "rtp://",  "concat:",  "pipe:",   "lavfi:",  "data:",    "crypto:"};

// Options the interface's media tools and common transcodes use, by name without a stream
// specifier (":v", ":a:0"); the bool says whether the option takes a value.
struct AllowedOption {
  std::string_view name;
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

// Demuxers that read nothing but the file they are given: no playlists (hls, dash), concat lists,
// image sequences (image2) or devices. Every input is opened with this list, so a playlist or a
// list in the workspaces cannot make ffmpeg open another file.
constexpr const char* kInputFormats =
    "mov,matroska,avi,flv,mpegts,mpeg,asf,ogg,wav,w64,aiff,caf,au,flac,mp3,aac,ac3,eac3,dts,truehd,"
    "amr,ape,wv,tta,m4v,h264,hevc,mjpeg,nut,ivf,rm,yuv4mpegpipe,gif,jpeg_pipe,png_pipe,bmp_pipe,"
    "webp_pipe,tiff_pipe,srt,ass,webvtt";

// Filters that open files or sockets by name, and formats that read other files or run filters.
// ffmpeg matches these names in any letter case, and so does the check.
constexpr std::string_view kRefusedFilters[] = {
    "movie", "amovie", "subtitles", "ass",        "textfile", "sendcmd", "asendcmd",
    "zmq",   "azmq",   "frei0r",    "frei0r_src", "ladspa",   "lv2"};
constexpr std::string_view kRefusedFormats[] = {"lavfi", "concat", "hls", "tee"};

bool is_filter_option(std::string_view name) {
  return name == "-vf" || name == "-af" || name == "-filter" || name == "-filter_complex" ||
         name == "-lavfi";
}

const AllowedOption* find_option(std::string_view name) {
  for (const AllowedOption& option : kAllowedOptions) {
    if (base::equals_ignore_ascii_case(option.name, name)) return &option;
  }
  return nullptr;
}

[[noreturn]] void refuse(const std::string& argument) {
  throw Error("ffmpeg 参数不允许: " + argument);
}

bool names_refused_filter(std::string_view graph) {
  std::size_t i = 0;
  while (i < graph.size()) {
    auto word_char = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    while (i < graph.size() && !word_char(graph[i])) ++i;
    const std::size_t start = i;
    while (i < graph.size() && word_char(graph[i])) ++i;
    const std::string word = base::ascii_lower(graph.substr(start, i - start));
    for (std::string_view refused : kRefusedFilters) {
      if (word == refused) return true;
    }
  }
  return false;
}

// Whether a format value names a refused format, alone or in a list.
bool names_refused_format(std::string_view value) {
  const std::string lower = base::ascii_lower(value);
  std::string_view rest = lower;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    if (std::find(std::begin(kRefusedFormats), std::end(kRefusedFormats), name) !=
        std::end(kRefusedFormats)) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Whether ffmpeg reads `argument` as nothing but a file name: "|" splits tee outputs and concat
// lists, "[...]" before the first "/" carries tee options, and "name:" before it a protocol.
bool names_one_file(std::string_view argument) {
  if (argument.find('|') != std::string_view::npos) return false;
  const std::string_view head = argument.substr(0, argument.find('/'));
  return head.find_first_of("[:") == std::string_view::npos;
}

bool looks_like_path(std::string_view argument) {
  // Linux has no drive letters: a path is anything with a separator in it.
  return argument.find('/') != std::string_view::npos ||
         argument.find('\\') != std::string_view::npos;
}

void check_path(const fs::path& workspaces, const std::string& argument) {
  if (!names_one_file(argument)) refuse(argument);
  if (argument.empty() || argument.front() != '/') {
    throw Error("ffmpeg 路径参数必须是绝对路径(当前: '" + argument + "')");
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(argument, ec);
  if (ec) {
    throw Error("ffmpeg 路径不存在或无法访问( '" + argument +
                "'): " + base::os_error_text(ec.value()));
  }
  const auto mismatch =
      std::mismatch(workspaces.begin(), workspaces.end(), canonical.begin(), canonical.end());
  if (mismatch.first != workspaces.end()) {
    throw Error("ffmpeg 路径必须在 workspaces 目录下(当前: '" + canonical.string() +
                "',workspaces: '" + workspaces.string() + "')");
  }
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
  out.reserve(args.size() + 8);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (argument == "-") {  // standard output, which the runner captures
      out.push_back(argument);
      continue;
    }
    if (argument.size() < 2 || argument.front() != '-') {
      check_path(allowed, argument);  // an output file
      out.push_back(argument);
      continue;
    }
    const std::string name = base::ascii_lower(argument.substr(0, argument.find(':')));
    const AllowedOption* option = find_option(name);
    if (option == nullptr) refuse(argument);
    if (!option->takes_value) {
      out.push_back(argument);
      continue;
    }
    if (i + 1 == args.size()) refuse(argument);
    const std::string& value = args[++i];
    if (name == "-i") {
      check_path(allowed, value);
      out.insert(out.end(),
                 {"-protocol_whitelist", "file,pipe", "-format_whitelist", kInputFormats});
    } else if (is_filter_option(name) && names_refused_filter(value)) {
      refuse(value);
    } else if (name == "-f" && names_refused_format(value)) {
      refuse(value);
    } else if (looks_like_path(value)) {
      check_path(allowed, value);
    }
    out.push_back(argument);
    out.push_back(value);
  }
  return out;
}

}  // namespace tallow::media
