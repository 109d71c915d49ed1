/*
 * Installs ffmpeg, and ffprobe where the mirror supplies it, by trying the platform's mirrors in
 * order until one succeeds. A try downloads into one temporary file and unpacks into one temporary
 * folder, both inside the install folder. The steps share those two paths, so they are cleared
 * before the first try and after a failed one. The executables are then looked up in the unpack
 * folder and moved into place through a staging copy, and success is stored before the final
 * progress event goes out.
 */
#include "media/ffmpeg_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/hash.h"
#include "base/single_flight.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_root/data_root.h"
#include "media/ffmpeg_locate.h"
#include "net/download.h"
#include "net/http.h"
#include "zip/gzip_file.h"
#include "zip/zip_extract.h"

namespace tallow::media {

namespace fs = std::filesystem;

// The phase is a bare word ("downloading", "downloading_ffprobe", "extracting", "done") or a word
// with text after a colon ("switching_mirror:" and the mirror's label, "failed:" and the message),
// so a listener has to split at the first colon.
TALLOW_JSON_DEFINE_RECORD(FfmpegInstallProgress, "FfmpegInstallProgress",
                          field("bytes", &FfmpegInstallProgress::bytes),
                          field("total", &FfmpegInstallProgress::total),
                          field("percent", &FfmpegInstallProgress::percent),
                          field("phase", &FfmpegInstallProgress::phase))

namespace {

constexpr const char* kDownloadTmp = ".download.tmp";
constexpr const char* kExtractTmp = ".extract_tmp";
// Starting value of the last error; it reaches the user only when the candidate list is empty,
// since a failed mirror overwrites it.
constexpr const char* kNoMirrors = "无可用下载源（候选列表为空）";

// One object for the whole process, whatever the data root, so installs into two different roots
// also exclude each other.
base::SingleFlight& install_flight() {
  static base::SingleFlight flight;
  return flight;
}

std::string fs_error(const std::error_code& ec) { return base::os_error_text(ec.value()); }

// Where one install works, and what it reports.
class Installer {
 public:
  Installer(const fs::path& data_root, const InstallOptions& options)
      : options_(options), dir_(ffmpeg_install_dir(data_root)) {}

  const fs::path& dir() const { return dir_; }
  fs::path download_tmp() const { return dir_ / kDownloadTmp; }
  fs::path extract_tmp() const { return dir_ / kExtractTmp; }
  // Both removals are needed between mirrors: an executable left by a failed try would otherwise
  // be found by the search that follows a later, successful one.
  void clear_temporaries() const {
    base::remove_quietly(download_tmp(), base::Removal::Tree);
    base::remove_quietly(extract_tmp(), base::Removal::Tree);
  }

  void emit(std::uint64_t bytes, std::uint64_t total, std::uint8_t percent,
            std::string phase) const {
    // An empty std::function throws when called, so a caller without a listener depends on this
    // test.
    if (options_.on_progress) options_.on_progress({bytes, total, percent, std::move(phase)});
  }

  struct Downloaded {
    std::uint64_t bytes = 0;
    std::string sha256;
  };
  // Fetches `url` into ".download.tmp", reporting `phase`. Throws Error naming what failed.
  Downloaded download(const std::string& url, const std::string& phase) const {
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
      throw Error("仅支持 http(s) URL,收到: " + url);
    }
    net::DownloadRequest request;
    request.url = url;
    request.connect_timeout = options_.connect_timeout;
    request.low_speed_bytes = options_.low_speed_bytes;
    request.low_speed_time = options_.low_speed_time;
    request.max_bytes = options_.max_download_bytes;
    // Captures `phase` and this object by reference, so the callback is valid only while this call
    // runs.
    request.on_progress = [&](const net::DownloadProgress& p) {
      emit(p.bytes, p.total, p.percent, phase);
    };
    const net::DownloadResult got = net::download_to_file(request, download_tmp());
    using Failure = net::DownloadResult::Failure;
    switch (got.failure) {
      case Failure::None:
        return {got.bytes, got.sha256};
      case Failure::Request:
        throw Error("下载请求失败: " + got.detail + "（请检查网络连接）");
      case Failure::Status:
        throw Error("下载 HTTP " + net::status_text(got.status) + ": " + url);
      case Failure::CreateFile:
        throw Error("创建下载临时文件失败: " + got.detail);
      case Failure::Write:
        throw Error("写盘失败: " + got.detail);
      case Failure::Read:
        throw Error("流式读取失败: " + got.detail);
      case Failure::TooLarge:
        throw Error("流式读取失败: 下载超过 " + std::to_string(options_.max_download_bytes) +
                    " 字节上限");
    }
    // Reached only if the failure holds a value outside the cases above, each of which returns or
    // throws.
    throw Error("流式读取失败");
  }

  void make_extract_dir() const {
    std::error_code ec;
    fs::create_directories(extract_tmp(), ec);
    if (ec) throw Error("创建解压临时目录失败: " + fs_error(ec));
  }

  // The sources file guarantees a digest for every mirror kind that is installed.
  static void check_digest(const std::optional<std::string>& expected, const std::string& actual) {
    const std::string want = expected.value_or("");
    // Hex digits may differ in case: "AB12" in the sources file matches a computed "ab12".
    if (!base::equals_ignore_ascii_case(want, actual)) {
      throw Error("SHA-256 校验失败:期望 " + want + ",实际 " + actual);
    }
  }

  // A "zip" mirror: the package's digest is checked before it is unpacked.
  FfmpegInstallResult zip_mirror(const CandidateSource& mirror, const SourceEntry& entry) const {
    const Downloaded got = download(mirror.url, "downloading");
    try {
      check_digest(entry.sha256, got.sha256);
    } catch (const Error&) {
      // The unpack folder does not exist yet at this point, so the download is the only thing to
      // drop. The rethrow keeps the digest message unchanged for the list of errors.
      base::remove_quietly(download_tmp(), base::Removal::Tree);
      throw;
    }
    emit(got.bytes, got.bytes, 100, "extracting");
    make_extract_dir();
    try {
      zip::extract_zip_safely(download_tmp(), extract_tmp());
    } catch (const Error& e) {
      clear_temporaries();
      throw Error("解压失败: " + e.text());
    }
    base::remove_quietly(download_tmp(), base::Removal::Tree);
    // The path stays empty here; install_ffmpeg_from_sources fills it in once the executable is in
    // place.
    return {{}, got.bytes, got.sha256};
  }

  // A "gzip-split" mirror: each decompressed executable is checked by its own digest.
  FfmpegInstallResult gzip_mirror(const CandidateSource& mirror, const SourceEntry& entry) const {
    make_extract_dir();
    const Downloaded ffmpeg = download(mirror.url, "downloading");
    emit(ffmpeg.bytes, ffmpeg.bytes, 100, "extracting");
    // For this kind `sha256` belongs to the decompressed executable, whereas for "zip" it belongs
    // to the downloaded package.
    unpack_gzip(fs::path(kFfmpegExe), entry.sha256, "ffmpeg gzip 解压失败: ");
    // Counts compressed downloads, not unpacked sizes: 30 MB for ffmpeg and 20 MB for ffprobe are
    // reported as 50 MB.
    std::uint64_t bytes = ffmpeg.bytes;
    // A listed ffprobe has to succeed: a failure here throws and gives up the mirror although
    // ffmpeg is already unpacked. The second download reuses the temporary file, which unpack_gzip
    // removed after the first.
    if (mirror.ffprobe_url) {
      bytes += download(*mirror.ffprobe_url, "downloading_ffprobe").bytes;
      unpack_gzip(fs::path(kFfprobeExe), entry.ffprobe_sha256, "ffprobe gzip 解压失败: ");
    }
    return {{}, bytes, std::nullopt};
  }

  // An unknown kind gets through the digest check of the sources file and is refused here, inside
  // the mirror loop, so it costs one try and not the whole install.
  FfmpegInstallResult run_mirror(const CandidateSource& mirror, const SourceEntry& entry) const {
    if (mirror.kind == "zip") return zip_mirror(mirror, entry);
    if (mirror.kind == "gzip-split") return gzip_mirror(mirror, entry);
    throw Error("不支持的包格式: " + mirror.kind + "（当前支持 zip / gzip-split）");
  }

  // Copies the executable found in the unpack folder into the install folder, ready to run.
  void install_executable(const fs::path& from, std::string_view name) const {
    const fs::path target = dir_ / name;
    // The staging file, ".ffmpeg.new" for "ffmpeg", sits beside its target so that the rename
    // stays within one file system and replaces an older executable in a single step.
    const fs::path staging = dir_ / ("." + std::string(name) + ".new");
    std::error_code ec;
    fs::copy_file(from, staging, fs::copy_options::overwrite_existing, ec);
    // The mode is set before the rename, so the final name never shows a file that cannot be run
    // yet. Each step runs only while `ec` is clear, which keeps the first error for the message.
    if (!ec && ::chmod(staging.c_str(), 0755) != 0) ec.assign(errno, std::generic_category());
    if (!ec) fs::rename(staging, target, ec);
    // A failure up to and including the rename leaves a previously installed executable as it was;
    // only the staging copy is removed.
    if (ec) {
      base::remove_quietly(staging, base::Removal::Tree);
      throw Error(fs_error(ec));
    }
  }

 private:
  void unpack_gzip(const fs::path& name, const std::optional<std::string>& expected,
                   const char* failure) const {
    const fs::path target = extract_tmp() / name;
    try {
      // The digest describes the decompressed file, so it can be computed only after unpacking;
      // the byte limit bounds what is written before that check.
      zip::decompress_gzip_file(download_tmp(), target, options_.max_unpacked_bytes);
      check_digest(expected, base::compute_file_sha256(target));
    } catch (const Error& e) {
      // Clears the whole unpack folder, so a failing ffprobe also discards the ffmpeg unpacked
      // just before it.
      clear_temporaries();
      throw Error(failure + e.text());
    }
    base::remove_quietly(download_tmp(), base::Removal::Tree);
  }

  // A reference, not a copy: the options must outlive the installer.
  const InstallOptions& options_;
  fs::path dir_;
};

std::string label_source(const CandidateSource& mirror) {
  return mirror.version_label.value_or(mirror.url);
}

}  // namespace

FfmpegInstallResult install_ffmpeg_from_sources(const fs::path& data_root,
                                                const InstallOptions& options) {
  // Held in a local until the function is left, by return or by exception, so a failed install
  // does not block the next one.
  const base::SingleFlight::Hold running = install_flight().try_begin();
  if (!running) throw Error("ffmpeg 正在安装中,请勿重复点击");
  // Read before the install folder is touched: a missing or malformed sources file throws without
  // creating anything or storing a failed state.
  const SourceEntry entry = current_platform_ffmpeg_sources(options.resource_dir);
  Installer installer(data_root, options);
  std::error_code ec;
  fs::create_directories(installer.dir(), ec);
  if (ec) throw Error("创建安装目录失败: " + fs_error(ec));
  // Drops what an interrupted earlier install may have left behind.
  installer.clear_temporaries();

  std::string labels;
  std::string last_error = kNoMirrors;
  std::optional<FfmpegInstallResult> done;
  std::optional<std::string> version_label;
  // `done` is set only when run_mirror returns, so it both ends the loop and tells success from
  // failure afterwards.
  for (std::size_t i = 0; i < entry.candidates.size() && !done; ++i) {
    const CandidateSource& mirror = entry.candidates[i];
    // Builds the list for the final message, for example "A(zip), B(gzip-split)" after two tries.
    labels += (i == 0 ? "" : ", ") + label_source(mirror) + "(" + mirror.kind + ")";
    if (i > 0) installer.emit(0, 0, 0, "switching_mirror:" + label_source(mirror));
    try {
      done = installer.run_mirror(mirror, entry);
      version_label = mirror.version_label;
    } catch (const Error& e) {
      last_error = e.text();
      base::write_stderr_line("ffmpeg 下载源 " + label_source(mirror) + "(" + mirror.kind +
                              ") 失败: " + last_error +
                              (i + 1 < entry.candidates.size() ? ",尝试下一个镜像源...\n" : "\n"));
      installer.clear_temporaries();
    }
  }
  if (!done) {
    const std::string message =
        "所有下载源均失败,已尝试: " + labels + "\n最后一次错误: " + last_error;
    installer.clear_temporaries();
    try {
      save_ffmpeg_install_state(data_root, InstallFailed{message, base::now_rfc3339_utc()});
    } catch (const Error&) {
      // the reply carries the failure; the stored state stays as it was
    }
    // Sent after the attempt to store the state, so a listener that reads the state on this event
    // finds the new failure if it could be written.
    installer.emit(0, 0, 0, "failed:" + message);
    throw Error(message);
  }

  // Searched at any depth, since a zip may keep its executables in subfolders; gzip_mirror puts
  // them directly in the unpack folder.
  const std::optional<fs::path> ffmpeg = find_file_recursive(installer.extract_tmp(), kFfmpegExe);
  const std::optional<fs::path> ffprobe = find_file_recursive(installer.extract_tmp(), kFfprobeExe);
  // The mirror loop is over, so an error from here on goes straight to the caller without trying
  // another mirror.
  if (!ffmpeg) throw Error("解压后未找到 ffmpeg 可执行文件（包结构异常）");
  try {
    installer.install_executable(*ffmpeg, kFfmpegExe);
  } catch (const Error& e) {
    throw Error("复制 ffmpeg 失败: " + e.text());
  }
  if (ffprobe) {
    try {
      installer.install_executable(*ffprobe, kFfprobeExe);
    } catch (const Error&) {
      // ffmpeg works without it; the duration probe falls back
    }
  }
  // Has to wait until both copies are made, because `ffmpeg` and `ffprobe` point into the unpack
  // folder.
  installer.clear_temporaries();
  done->bin_path = data_root::display_path(installer.dir() / kFfmpegExe);
  save_ffmpeg_install_state(
      data_root, Installed{done->bin_path, done->bytes, version_label, base::now_rfc3339_utc()});
  installer.emit(done->bytes, done->bytes, 100, "done");
  return *done;
}

FfmpegInstallResult install_ffmpeg(
    const fs::path& data_root,
    const std::function<void(const FfmpegInstallProgress&)>& on_progress) {
  InstallOptions options;
  options.resource_dir = application_resource_dir();
  options.on_progress = on_progress;
  return install_ffmpeg_from_sources(data_root, options);
}

}  // namespace tallow::media
