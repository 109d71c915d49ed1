#include "updates/installer_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

#include "base/base64.h"
#include "base/error.h"
#include "base/file_copy.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/signature.h"
#include "base/single_flight.h"
#include "base/unicode.h"
#include "data_root/data_root.h"
#include "platform/system/app_exit.h"

#ifndef TM_UPDATE_PUBLIC_KEY
#define TM_UPDATE_PUBLIC_KEY ""
#endif

namespace tallow::updates {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOldPackage =
    "检测到旧版 MSI 更新包，为避免 Windows 安装器弹出“正在发布...”原生进度窗口，已阻止自动安装。"
    "请联系管理员重新发布 NSIS .exe 更新包。";
constexpr const char* kUnverified = "安装包签名无法验证，已取消安装";

base::SingleFlight& launch_flight() {
  static base::SingleFlight flight;
  return flight;
}

std::string sh_quote(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A JSON string literal, for report fields the script sends as they are.
std::string json_text(const std::string& value) { return json::to_text(value); }

std::string trim_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// A folder only this user can enter (0700): under $XDG_RUNTIME_DIR, else under the temporary
// folder. Removed again with everything in it unless kept for a hand-over that started.
class HandOverDir {
 public:
  HandOverDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path parent =
        runtime != nullptr && runtime[0] == '/' ? fs::path(runtime) : base::temp_directory();
    std::string pattern = (parent / "tallowmere-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw Error("创建 temp 目录失败: " + base::os_error_text(errno));
    }
    path_ = pattern;
  }
  ~HandOverDir() {
    if (!kept_) base::remove_quietly(path_, base::Removal::Tree);
  }
  HandOverDir(const HandOverDir&) = delete;
  HandOverDir& operator=(const HandOverDir&) = delete;

  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// Copies the package at `path` and its "<path>.sig" to `copy` and "<copy>.sig". False when
// either is missing, is not a regular file or cannot be copied.
bool copy_package(const std::string& path, const fs::path& copy) {
  try {
    base::copy_file_new(path, copy);
    base::copy_file_new(path + ".sig", copy.string() + ".sig");
    return true;
  } catch (const Error&) {
    return false;
  }
}

// The Base64 text of "<package>.sig" without its line end; empty when it cannot be read.
std::string read_signature(const fs::path& package) {
  std::ifstream sig(package.string() + ".sig", std::ios::binary);
  std::string signature((std::istreambuf_iterator<char>(sig)), std::istreambuf_iterator<char>());
  while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r')) {
    signature.pop_back();
  }
  return signature;
}

}  // namespace

std::string built_in_update_public_key() { return TM_UPDATE_PUBLIC_KEY; }

bool installer_signature_verifies(const fs::path& file, const std::string& signature_b64,
                                  const std::string& public_key_b64) {
  std::string key;
  std::string signature;
  try {
    key = base::base64_decode(public_key_b64);
    signature = base::base64_decode(signature_b64);
  } catch (const Error&) {
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return base::ed25519_verify(bytes, signature, key);
}

namespace {

// The steps of the hand-over; the values it needs are set above it as shell variables (the
// report fields as JSON literals).
constexpr const char* kHandOverSteps = R"SH(
log() { printf '%s\n' "$1" >> "$LOG"; }
# JSON string content of standard input: control characters dropped, lines joined by \n.
json_escape() {
  tr -d '\000-\010\013\014\016-\037' | awk 'BEGIN { ORS = "" } {
    gsub(/\\/, "&&"); gsub(/"/, "\\\""); gsub(/\t/, "\\t"); gsub(/\r/, "\\r")
    if (NR > 1) print "\\n"
    print
  }'
}
report() {
  if [ -z "$REPORT_BASE" ]; then log 'no report_ctx, skip remote upload'; return; fi
  if curl -s -m "$3" -o /dev/null -H 'Content-Type: application/json; charset=utf-8' \
      --data-binary "$2" "$REPORT_BASE$1" >/dev/null 2>&1; then
    log "$4 reported to server"
  else
    log "$4 upload swallowed"
  fi
}
install_report() {
  WRAPPER_LOG=$(tail -c 20480 "$LOG" 2>/dev/null | json_escape)
  report /api/v1/version/install-report "{\"deviceId\":$DEVICE_ID,\"platform\":$PLATFORM,\
\"fromVer\":$FROM_VER,\"toVer\":$TO_VER,\"result\":\"failed\",\
\"errorMsg\":\"MSI install failed errorlevel=$1\",\"errorCode\":$1,\"installerLog\":\"\",\
\"wrapperLog\":\"$WRAPPER_LOG\",\"appVersion\":$FROM_VER}" 15 install-report
}
relaunch_report() {
  TAIL=$(tail -n 80 "$LOG" 2>/dev/null | json_escape)
  CONTEXT=$(printf '%s' "{\"preferred\":$PREFERRED,\"fromVer\":$FROM_VER,\"toVer\":$TO_VER,\
\"wrapperLogTail\":\"$TAIL\"}" | json_escape)
  report /api/v1/client/error-report "{\"deviceId\":$DEVICE_ID,\"appVersion\":$TO_VER,\
\"platform\":$PLATFORM,\"category\":\"updater-launcher\",\
\"errorCode\":\"wrapper-exe-not-found\",\"message\":$MESSAGE,\"stack\":[$STACK],\
\"contextJson\":\"$CONTEXT\",\"occurredAt\":\"$(date -u +%Y-%m-%dT%H:%M:%S.000Z)\"}" \
    12 wrapper-exe-not-found
}
printf '%s\n' 'Tallowmere updater' > "$LOG"
log 'Waiting for main process to exit...'
while kill -0 "$PID" 2>/dev/null; do sleep 0.2; done
log 'Unpacking update...'
tar -xzf "$INSTALLER" -C "$DIR" --no-same-owner >> "$LOG" 2>&1
CODE=$?
log "Installer exited with $CODE"
if [ "$CODE" -ne 0 ]; then
  log 'Uploading failure report...'
  install_report "$CODE"
  exit "$CODE"
fi
if [ -f "$TARGET" ] && [ -x "$TARGET" ]; then
  log "launched: $TARGET"
  setsid "$TARGET" </dev/null >/dev/null 2>&1 &
  exit 0
fi
log "[!] Target exe not found: $TARGET"
relaunch_report
exit 9001
)SH";

}  // namespace

std::string hand_over_script(const HandOver& hand_over, const fs::path& installer,
                             const fs::path& log,
                             const std::optional<InstallerReportContext>& report) {
  const fs::path& target = hand_over.target_executable;
  std::string s = "#!/bin/sh\n# Hands the program over to its update; written by the program.\n";
  auto set = [&s](const char* name, const std::string& value) {
    s += std::string(name) + "=" + sh_quote(value) + "\n";
  };
  s += "PID=" + std::to_string(hand_over.wait_for) + "\n";
  set("INSTALLER", installer.string());
  set("DIR", target.parent_path().string());
  set("TARGET", target.string());
  set("LOG", log.string());
  set("REPORT_BASE", report ? trim_slashes(report->report_base) : std::string());
  if (report) {
    set("DEVICE_ID", json_text(report->device_id));
    set("PLATFORM", json_text(report->platform));
    set("FROM_VER", json_text(report->from_ver));
    set("TO_VER", json_text(report->to_ver));
    set("PREFERRED", json_text(target.string()));
    set("STACK", json_text("preferred=" + target.string()));
    set("MESSAGE",
        json_text("Tallowmere upgraded " + report->from_ver + " -> " + report->to_ver +
                  " but post-install launcher could not locate new " + target.filename().string()));
  }
  s += kHandOverSteps;
  return s;
}

fs::path launch_installer_with_hand_over(const std::string& path,
                                         const std::optional<InstallerReportContext>& report,
                                         const HandOver& hand_over) {
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) throw Error("安装包不存在: " + path);
  base::SingleFlight::Hold launching = launch_flight().try_begin();
  if (!launching) throw Error("安装流程已启动,请勿重复点击");
  const std::string lower = base::ascii_lower(path);
  if (lower.ends_with(".msi") || lower.ends_with(".exe")) throw Error(kOldPackage);
  // The package is checked and unpacked from a copy no other user can reach, so a file replaced
  // at `path` after the check is never the one installed.
  HandOverDir dir;
  const fs::path package = dir.path() / "package";
  if (hand_over.public_key.empty() || !copy_package(path, package) ||
      !installer_signature_verifies(package, read_signature(package), hand_over.public_key)) {
    throw Error(kUnverified);
  }
  if (!lower.ends_with(".tar.gz")) {
    throw Error("不支持的安装包类型: " + fs::path(path).filename().string());
  }
  const fs::path script = dir.path() / "tm-hand-over.sh";
  const fs::path log = dir.path() / "tm-hand-over.log";
  try {
    base::write_file_atomic(script, hand_over_script(hand_over, package, log, report), 0700);
  } catch (const Error& e) {
    throw Error("写 hand-over 脚本失败: " + e.text());
  }
  base::DetachedOptions options;
  options.argv = {"/bin/sh", script.string()};
  if (const char* p = std::getenv("PATH")) options.env["PATH"] = p;
  try {
    base::spawn_detached(options);
  } catch (const Error& e) {
    throw Error("启动 hand-over 脚本失败: " + e.text());
  }
  dir.keep();
  launching.keep();
  return script;
}

void launch_installer(platform::AppExit& exit, const InstallTarget* target,
                      const std::string& path,
                      const std::optional<InstallerReportContext>& report) {
  HandOver hand_over{{}, ::getpid(), target ? target->public_key : built_in_update_public_key()};
  if (target && target->executable) {
    hand_over.target_executable = *target->executable;
  } else {
    try {
      hand_over.target_executable = data_root::current_executable();
    } catch (const Error& e) {
      throw Error("获取 current_exe 失败: " + e.text());
    }
  }
  launch_installer_with_hand_over(path, report, hand_over);
  // The reply reaches the interface before the program ends.
  std::thread([&exit] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    exit.request_exit(0);
  }).detach();
}

void reset_install_launch_flag() { launch_flight().end(); }

}  // namespace tallow::updates
