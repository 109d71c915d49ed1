#pragma once
// The updates folder under the data root and download_installer: one download at a time, streamed
// into "<name>.tmp" while its SHA-256 is computed, checked by size and digest, renamed into place,
// with "tm-update-download-progress" events. A stored file with the right digest is reused. The
// signature the update check gave for the address is stored beside it as "<name>.sig".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "json/codec.h"
#include "net/download.h"

namespace tallow::platform {
class DesktopShell;
}

namespace tallow::updates {

struct DownloadInstallerResult {
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;
};
TALLOW_JSON_DECLARE_RECORD(DownloadInstallerResult);

struct UpdateDownloadProgress {
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  std::uint8_t percent = 0;
};
TALLOW_JSON_DECLARE_RECORD(UpdateDownloadProgress);

// data root / "updates", created when missing. Throws Error "创建 updates 目录失败: {text}".
std::filesystem::path ensure_updates_dir(const std::filesystem::path& data_root);

// Shows the updates folder in the file manager and answers its path. Throws Error
// "创建 updates 目录失败: {text}", "打开目录失败: {text}".
std::string open_updates_folder(const std::filesystem::path& data_root,
                                platform::DesktopShell& shell);

struct InstallerDownload {
  std::string url;
  std::string expected_sha256;
  std::uint64_t expected_size = 0;  // 0: not checked
  std::string filename;
};

// Throws Error "仅支持 http(s) URL,收到: {url}", "文件名非法: {name}",
// "expectedSha256 不能为空", "更新安装包正在下载中,请勿重复点击", "创建 updates 目录失败: ...",
// "请求失败: {cause}", "下载 HTTP {status}: {url}", "创建 tmp 失败: ...", "流式读取失败: ...",
// "写盘失败: ...", "字节数不匹配:期望 {n},实际 {m}", "SHA-256 不匹配:期望 {e},实际 {c}",
// "rename 失败: {text}".
DownloadInstallerResult download_installer(
    const std::filesystem::path& data_root, const InstallerDownload& request,
    const std::function<void(const UpdateDownloadProgress&)>& on_progress);

}  // namespace tallow::updates
