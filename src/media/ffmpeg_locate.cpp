/*
 * Finds the download sources and the executables, trying candidates in a fixed order and taking
 * the first that exists. The sources file is read whole, decoded, and checked for the digests the
 * installer will need, so a gap in it stops an install before any download. Lookups of executables
 * report absence as an empty result, while problems with the sources file are thrown as errors
 * with a message for the user.
 */
#include "media/ffmpeg_locate.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/unicode.h"
#include "data_root/data_root.h"

namespace tallow::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSourcesFile = "ffmpeg-sources.json";
// Used in messages only; the entry itself is chosen through the `linux_` member.
constexpr const char* kPlatformKey = "linux";

// Follows links, so a dangling one counts as absent, and so does a path that cannot be examined.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<fs::path> resolve_bin(const fs::path& data_root, const char* variable,
                                    std::string_view exe) {
  // A variable that is empty, not valid UTF-8 or names nothing that exists is passed over without
  // an error, and the search goes on with the installed copy.
  if (const char* value = std::getenv(variable);
      value != nullptr && base::is_valid_utf8(value) && value[0] != '\0' && entry_exists(value)) {
    return fs::path(value);
  }
  fs::path installed = ffmpeg_install_dir(data_root) / exe;
  if (entry_exists(installed)) return installed;
  return base::find_executable_on_path(exe);
}

std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw base::OsError(errno);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw base::OsError(errno);
  if (!base::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
  return text;
}

// An empty digest counts as missing, so a blank placeholder in the file is refused.
bool has_digest(const std::optional<std::string>& digest) { return digest && !digest->empty(); }

// Every download is checked by its SHA-256, so a source whose mirrors lack the digests they need
// makes the whole file malformed, before any mirror is tried.
void require_digests(const std::optional<SourceEntry>& entry, const char* platform) {
  // A platform without an entry is fine here; only asking for the current platform's entry makes
  // it an error.
  if (!entry) return;
  for (std::size_t i = 0; i < entry->candidates.size(); ++i) {
    const CandidateSource& mirror = entry->candidates[i];
    const char* missing = nullptr;
    // The digests belong to the entry, so all its mirrors must deliver identical content. Only the
    // first gap is reported: a "gzip-split" mirror lacking both names "sha256". Other kinds pass
    // and are refused by the installer.
    if ((mirror.kind == "zip" || mirror.kind == "gzip-split") && !has_digest(entry->sha256)) {
      missing = "sha256";
    } else if (mirror.kind == "gzip-split" && mirror.ffprobe_url &&
               !has_digest(entry->ffprobe_sha256)) {
      missing = "ffprobe_sha256";
    }
    if (missing != nullptr) {
      // The index counts from zero, so the second mirror appears as "candidates[1]".
      throw Error(std::string("解析 ffmpeg-sources.json 失败: sources.") + platform +
                  ".candidates[" + std::to_string(i) + "] (" + mirror.kind + ") 缺少 " + missing +
                  " 校验值");
    }
  }
}

}  // namespace

std::optional<fs::path> application_resource_dir() {
  // Taken as given, without checking that the folder exists; load_ffmpeg_sources falls back if the
  // file is not there.
  if (const char* dir = std::getenv("TALLOWMERE_RESOURCE_DIR"); dir != nullptr && dir[0] != '\0') {
    return fs::path(dir);
  }
  try {
    return data_root::current_executable().parent_path() / "resources";
  } catch (const Error&) {
    return std::nullopt;
  }
}

fs::path ffmpeg_install_dir(const fs::path& data_root) { return data_root / "bin" / "ffmpeg"; }

FfmpegSourceConfig load_ffmpeg_sources(const std::optional<fs::path>& resource_dir) {
  fs::path file;
  // The choice rests on existence alone: a file that is present but unreadable or malformed throws
  // below and does not lead to the fallback.
  if (resource_dir && entry_exists(*resource_dir / kSourcesFile)) {
    file = *resource_dir / kSourcesFile;
  } else if (fs::path fallback = fs::path(TM_SOURCE_RESOURCE_DIR) / kSourcesFile;
             entry_exists(fallback)) {
    file = fallback;
  } else {
    throw Error(
        std::string("找不到 ffmpeg-sources.json (已尝试应用资源目录与构建时的 resources 目录)"));
  }
  std::string text;
  try {
    text = read_whole_file(file);
  } catch (const Error& e) {
    throw Error("读取 ffmpeg-sources.json 失败 (" + data_root::display_path(file) +
                "): " + e.text());
  }
  FfmpegSourceConfig config;
  try {
    config = json::from_text<FfmpegSourceConfig>(text);
  } catch (const json::DecodeError& e) {
    throw Error(std::string("解析 ffmpeg-sources.json 失败: ") + e.what());
  }
  // All three platforms are checked although only one is used, so a gap in another platform's
  // entry also stops an install here.
  require_digests(config.sources.windows, "windows");
  require_digests(config.sources.macos, "macos");
  require_digests(config.sources.linux_, kPlatformKey);
  return config;
}

SourceEntry current_platform_ffmpeg_sources(const std::optional<fs::path>& resource_dir) {
  FfmpegSourceConfig config = load_ffmpeg_sources(resource_dir);
  if (!config.sources.linux_) {
    throw Error(std::string("当前平台(") + kPlatformKey +
                ")未配置 ffmpeg 下载源,请手动下载 ffmpeg 并设置 FFMPEG_BIN 环境变量");
  }
  return std::move(*config.sources.linux_);
}

std::optional<fs::path> resolve_ffmpeg_bin(const fs::path& data_root) {
  return resolve_bin(data_root, "FFMPEG_BIN", kFfmpegExe);
}

std::optional<fs::path> resolve_ffprobe_bin(const fs::path& data_root) {
  return resolve_bin(data_root, "FFMPEG_PROBE_BIN", kFfprobeExe);
}

std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  // A link in place of the folder is refused, and the recursion relies on the same test.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::directory_entry& entry = *it;
    const fs::file_status status = entry.symlink_status(ec);
    // An entry that cannot be examined is skipped, and the search goes on with its neighbours.
    if (ec) continue;
    if (fs::is_directory(status)) {
      // A subfolder is searched completely before the next entry, so "a/ffmpeg" wins over "ffmpeg"
      // when "a" is listed first.
      if (auto found = find_file_recursive(entry.path(), name)) return found;
    } else if (fs::is_regular_file(status) && entry.path().filename() == name) {
      return entry.path();
    }
  }
  return std::nullopt;
}

}  // namespace tallow::media
