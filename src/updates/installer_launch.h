#pragma once
// launch_installer: hands the program over to a downloaded update. Only a `.tar.gz` of the
// program's folder whose Ed25519 signature ("<file>.sig", Base64) verifies with the key built into
// the program is used. Package and signature are first copied into a private folder (0700); the
// copy is verified and is the only file unpacked. A POSIX sh script, written into that folder,
// waits for this process to end, unpacks the copy into the program's folder, starts the program
// again and, when a step fails, reports it to the update server; then the program exits.
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

#include "updates/installer_records.h"

namespace tallow::platform {
class AppExit;
}

namespace tallow::updates {

// The key set at build time (TALLOWMERE_UPDATE_PUBLIC_KEY, Base64 of the 32 key bytes); empty
// when the build has none.
std::string built_in_update_public_key();

// Whether `signature_b64` is a valid Ed25519 signature of the file's bytes under `public_key_b64`.
// False for an empty key, malformed Base64 or a file that cannot be read.
bool installer_signature_verifies(const std::filesystem::path& file,
                                  const std::string& signature_b64,
                                  const std::string& public_key_b64);

// What the hand-over needs of the running program.
struct HandOver {
  std::filesystem::path target_executable;  // started again after the unpacking
  pid_t wait_for = 0;                       // the process the script waits for
  std::string public_key;                   // Base64; empty: nothing is installed
};

// The sh script of the hand-over (values single-quoted, "'" written as "'\''").
std::string hand_over_script(const HandOver& hand_over, const std::filesystem::path& installer,
                             const std::filesystem::path& log,
                             const std::optional<InstallerReportContext>& report);

// Copies, checks and starts the hand-over; the caller then ends the program. On a failure the
// private folder is removed again. Throws Error
// "安装包不存在: {path}", "安装流程已启动,请勿重复点击", the old-package refusal for ".msi" and
// ".exe", "安装包签名无法验证，已取消安装" (also when package or signature cannot be copied),
// "不支持的安装包类型: {name}",
// "创建 temp 目录失败: {text}", "写 hand-over 脚本失败: {text}", "启动 hand-over 脚本失败: {text}".
// Returns the script's path.
std::filesystem::path launch_installer_with_hand_over(
    const std::string& path, const std::optional<InstallerReportContext>& report,
    const HandOver& hand_over);

// What an installation trusts and where it goes. The desktop program has none of its own and
// uses the key built into it and its own executable; the test host is given both, so a test signs
// its package with a key it made and installs into a folder of its own.
struct InstallTarget {
  std::string public_key;                            // Base64; empty: nothing is installed
  std::optional<std::filesystem::path> executable;  // none: the running program's
};

// The command body: the hand-over for this process (under `target`, or the built-in key and the
// running program's executable when null), then an exit 800 ms later. Throws as above, and Error
// "获取 current_exe 失败: {text}".
void launch_installer(platform::AppExit& exit, const InstallTarget* target,
                      const std::string& path,
                      const std::optional<InstallerReportContext>& report);

// Lets a later launch through again (tests).
void reset_install_launch_flag();

}  // namespace tallow::updates
