/*
 * Fetches an update installer into the updates folder and accepts it only when its digest matches
 * the one the caller expects. The request is checked first, then the process-wide flight is taken,
 * and a matching file already on disk ends the call without any network access. Otherwise the
 * bytes go to a temporary name and reach the final name only after the size and digest checks.
 * Both successful paths end by bringing the signature file in line with what the update check
 * remembers for the address.
 */
#include "updates/installer_download.h"

#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/hash.h"
#include "base/single_flight.h"
#include "base/unicode.h"
#include "data_root/data_root.h"
#include "net/http.h"
#include "platform/system/desktop_shell.h"
#include "updates/update_check.h"

namespace tallow::updates {

namespace fs = std::filesystem;

TALLOW_JSON_DEFINE_RECORD(DownloadInstallerResult, "DownloadInstallerResult",
                          field("path", &DownloadInstallerResult::path),
                          field("bytes", &DownloadInstallerResult::bytes),
                          field("sha256", &DownloadInstallerResult::sha256))

TALLOW_JSON_DEFINE_RECORD(UpdateDownloadProgress, "UpdateDownloadProgress",
                          field("bytes", &UpdateDownloadProgress::bytes),
                          field("total", &UpdateDownloadProgress::total),
                          field("percent", &UpdateDownloadProgress::percent))

namespace {

base::SingleFlight& download_flight() {
  static base::SingleFlight flight;
  return flight;
}

// Keeps `dir / filename` inside the updates folder: "a/b", "C:x" and "..\x" are refused, and so is
// "a..b", since any ".." counts.
bool plain_file_name(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\:") == std::string::npos &&
         name.find("..") == std::string::npos;
}

// The signature the update check gave for `url`, beside the installer (or none).
void store_signature(const fs::path& target, const std::string& url) {
  // Appended to the whole name, so "app.tar.gz" gives "app.tar.gz.sig", the name the installation
  // step reads.
  const fs::path sig = fs::path(target.string() + ".sig");
  if (std::optional<std::string> signature = remembered_signature(url)) {
    base::write_file_atomic(sig, *signature);
  } else {
    // A signature left from an earlier package of the same name would not belong to this one.
    base::remove_quietly(sig);
  }
}

}  // namespace

fs::path ensure_updates_dir(const fs::path& data_root) {
  const fs::path dir = data_root / "updates";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error("创建 updates 目录失败: " + base::os_error_text(ec.value()));
  return dir;
}

std::string open_updates_folder(const fs::path& data_root, platform::DesktopShell& shell) {
  const fs::path dir = ensure_updates_dir(data_root);
  // Only the shell's error is reworded; a failure to create the folder keeps its own text.
  try {
    shell.show_folder(dir);
  } catch (const Error& e) {
    throw Error("打开目录失败: " + e.text());
  }
  return data_root::display_path(dir);
}

DownloadInstallerResult download_installer(
    const fs::path& data_root, const InstallerDownload& request,
    const std::function<void(const UpdateDownloadProgress&)>& on_progress) {
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
    throw Error("仅支持 http(s) URL,收到: " + request.url);
  }
  if (!plain_file_name(request.filename)) throw Error("文件名非法: " + request.filename);
  if (request.expected_sha256.empty()) throw Error("expectedSha256 不能为空");
  // Held until the function returns or throws, because two downloads of one file name would write
  // the same temporary file.
  const base::SingleFlight::Hold downloading = download_flight().try_begin();
  if (!downloading) throw Error("更新安装包正在下载中,请勿重复点击");
  const fs::path dir = ensure_updates_dir(data_root);
  const fs::path target = dir / request.filename;
  const fs::path tmp = dir / (request.filename + ".tmp");

  std::error_code ec;
  if (fs::exists(target, ec)) {
    try {
      const std::string digest = base::compute_file_sha256(target);
      if (base::equals_ignore_ascii_case(digest, request.expected_sha256)) {
        // A failed size query does not spoil the reuse: the digest already matched, so 0 bytes are
        // reported.
        const std::uintmax_t size = fs::file_size(target, ec);
        store_signature(target, request.url);
        return {data_root::display_path(target), ec ? 0 : static_cast<std::uint64_t>(size), digest};
      }
    } catch (const Error&) {
      // unreadable: fetched again below
    }
    base::remove_quietly(target);
  }

  net::DownloadRequest download;
  download.url = request.url;
  // No overall limit (an installer may take long), but a stalled connection ends.
  download.connect_timeout = std::chrono::seconds(30);
  download.low_speed_bytes = 1;
  download.low_speed_time = std::chrono::seconds(60);
  // The size from the request wins over the length the server announces; 0 means neither is known.
  download.total_of = [&](std::optional<std::uint64_t> length) {
    return request.expected_size != 0 ? request.expected_size : length.value_or(0);
  };
  download.on_progress = [&](const net::DownloadProgress& p) {
    if (on_progress) on_progress({p.bytes, p.total, p.percent});
  };
  const net::DownloadResult got = net::download_to_file(download, tmp);
  using Failure = net::DownloadResult::Failure;
  switch (got.failure) {
    case Failure::None:
      break;
    case Failure::Request:
      throw Error("请求失败: " + got.detail);
    case Failure::Status:
      throw Error("下载 HTTP " + net::status_text(got.status) + ": " + request.url);
    case Failure::CreateFile:
      throw Error("创建 tmp 失败: " + got.detail);
    case Failure::Write:
      throw Error("写盘失败: " + got.detail);
    case Failure::Read:
    case Failure::TooLarge:
      throw Error("流式读取失败: " + got.detail);
  }
  // Sent before the checks below, so 100 percent means received, not accepted. With an unknown
  // total, 500 bytes are reported as 500 of 500.
  if (on_progress) on_progress({got.bytes, got.total != 0 ? got.total : got.bytes, 100});
  if (request.expected_size != 0 && request.expected_size != got.bytes) {
    base::remove_quietly(tmp);
    throw Error("字节数不匹配:期望 " + std::to_string(request.expected_size) + ",实际 " +
                std::to_string(got.bytes));
  }
  // Hex digests may differ in letter case: "AB12" matches "ab12".
  if (!base::equals_ignore_ascii_case(got.sha256, request.expected_sha256)) {
    base::remove_quietly(tmp);
    throw Error("SHA-256 不匹配:期望 " + request.expected_sha256 + ",实际 " + got.sha256);
  }
  // Both names lie in one folder, so this is a plain rename that replaces an existing target on
  // POSIX.
  fs::rename(tmp, target, ec);
  if (ec) {
    base::remove_quietly(tmp);
    throw Error("rename 失败: " + base::os_error_text(ec.value()));
  }
  // If this throws, the checked installer stays in place and a later call can find it by its
  // digest.
  store_signature(target, request.url);
  return {data_root::display_path(target), got.bytes, got.sha256};
}

}  // namespace tallow::updates
