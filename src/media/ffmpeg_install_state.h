#pragma once
// The outcome of the latest ffmpeg install, kept in "install_state.json" in the install folder,
// and the three commands that read it, check that an ffmpeg can be run, and remove the install.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "json/codec.h"

namespace tallow::media {

struct NotInstalled {
  bool operator==(const NotInstalled&) const = default;
};
struct Installed {
  std::string bin_path;
  std::uint64_t bytes = 0;  // downloaded for the mirror that succeeded
  std::optional<std::string> version_label;
  std::string installed_at;
  bool operator==(const Installed&) const = default;
};
struct InstallFailed {
  std::string error;
  std::string failed_at;
  bool operator==(const InstallFailed&) const = default;
};
struct FfmpegInstallState : std::variant<NotInstalled, Installed, InstallFailed> {
  using variant::variant;
};
TALLOW_JSON_DECLARE_VARIANTS(FfmpegInstallState);

// The reply of ffmpeg_get_install_state: keys only where they have a value.
struct FfmpegInstallStateView {
  std::string state;
  std::optional<std::string> bin_path;
  std::optional<std::uint64_t> bytes;
  std::optional<std::string> version_label;
  std::optional<std::string> error;
  std::optional<std::string> timestamp;
};
TALLOW_JSON_DECLARE_RECORD(FfmpegInstallStateView);

// The reply of ffmpeg_install.
struct FfmpegInstallResult {
  std::string bin_path;
  std::uint64_t bytes = 0;
  std::optional<std::string> sha256;  // of a "zip" package; null after "gzip-split"
};
TALLOW_JSON_DECLARE_RECORD(FfmpegInstallResult);

// The stored state; a missing file is not installed, and an unreadable or damaged one too (with
// a warning on the standard error stream, the file left in place). Never throws.
FfmpegInstallState load_ffmpeg_install_state(const std::filesystem::path& data_root);

// Writes the state as indented JSON by temporary file and rename. Throws Error
// "创建安装目录失败: {text}", "写入状态文件失败: {text}".
void save_ffmpeg_install_state(const std::filesystem::path& data_root,
                               const FfmpegInstallState& state);

// The indented text of the state file.
std::string ffmpeg_install_state_text(const FfmpegInstallState& state);

FfmpegInstallStateView ffmpeg_install_state_to_view(const FfmpegInstallState& state);

// Command bodies.
FfmpegInstallStateView get_ffmpeg_install_state(const std::filesystem::path& data_root);
bool check_ffmpeg_availability(const std::filesystem::path& data_root);
// Removes the install folder with everything in it; nothing to do when it is missing. Throws
// Error "删除 ffmpeg 安装目录失败: {text}".
void uninstall_ffmpeg(const std::filesystem::path& data_root);

}  // namespace tallow::media
