#include "office/ploverkit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/call_folder.h"
#include "base/error.h"
#include "base/process.h"
#include "base/stderr_line.h"
#include "base/unicode.h"
#include "data_root/data_root.h"
#include "data_root/workspace_layout.h"
#include "office/conversion_folders.h"
#include "office/office_output.h"
#include "sqlite/connection.h"

namespace tallow::office {

namespace fs = std::filesystem;

namespace {

// The file system reports metadata for the path: a file or a folder.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<fs::path> beside_executable() {
  try {
    return data_root::current_executable().parent_path() / "ploverkit";
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<fs::path> in_user_data() {
  try {
    return data_root::app_data_dir().parent_path() / "Ploverkit" / "ploverkit";
  } catch (const Error&) {
    return std::nullopt;
  }
}

[[noreturn]] void spawn_failed(std::string_view text) {
  throw Error(fmt::format("spawn ploverkit failed: {}", text));
}

int exit_code_of(const base::ProcessResult& run) { return run.exit_code.value_or(-1); }

void view(const fs::path& tool, const fs::path& input, const fs::path& output,
          std::string_view mode, std::string_view missing_output) {
  const OfficeToolOutput run =
      run_ploverkit(tool, {"view", input.string(), std::string(mode), "--out", output.string()});
  if (run.exit_code != 0) {
    throw Error(fmt::format("ploverkit view {} 失败(exit={}): {}", mode, run.exit_code,
                            base::trim(run.stderr_text)));
  }
  std::error_code ec;
  if (!fs::exists(output, ec)) throw Error(fmt::format("{}{}", missing_output, output.string()));
}

}  // namespace

std::optional<fs::path> locate_ploverkit_executable() {
  if (const char* named = std::getenv("PLOVERKIT_BIN");
      named != nullptr && base::is_valid_utf8(named)) {
    const fs::path path(named);
    if (!path.empty() && present(path)) return path;
  }
  for (const std::optional<fs::path>& candidate : {beside_executable(), in_user_data()}) {
    if (candidate && present(*candidate)) return candidate;
  }
  return std::nullopt;
}

OfficeToolCapture run_ploverkit_capture(const fs::path& tool, const std::vector<std::string>& args,
                                        std::chrono::milliseconds time_limit) {
  // Everything the tool and its children (LibreOffice) put in TMPDIR goes with this folder, on
  // every way out: also when the run is killed at its limit.
  std::optional<base::CallFolder> own_temp;
  try {
    own_temp.emplace(base::CallFolder::create(kToolRunFolderPrefix));
  } catch (const Error& e) {
    spawn_failed(e.text());
  }
  base::ProcessOptions options;
  options.argv.reserve(args.size() + 1);
  options.argv.push_back(tool.string());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.inherit_env = true;
  options.env["DOTNET_SYSTEM_GLOBALIZATION_INVARIANT"] = "0";
  options.env["TMPDIR"] = own_temp->path().string();
  options.timeout = time_limit;
  options.stdout_cap = kOfficeToolOutputCap;
  options.stderr_cap = kOfficeToolOutputCap;
  // A write of a dead core must not land in a workbook that a recovery has put back since.
  options.on_parent_death = base::ParentDeath::kKill;
  base::ProcessResult run;
  try {
    run = base::run_process(options);
  } catch (const Error& e) {
    spawn_failed(e.text());
  }
  if (run.timed_out) {
    spawn_failed(fmt::format(
        "ploverkit 运行超时({}s),已终止子进程",
        std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()));
  }
  if (run.capped()) spawn_failed("ploverkit 输出超过 64 MiB,已终止子进程");
  return {exit_code_of(run), std::move(run.stdout_data), base::to_utf8_lossy(run.stderr_data)};
}

OfficeToolOutput run_ploverkit(const fs::path& tool, const std::vector<std::string>& args,
                               std::chrono::milliseconds time_limit) {
  OfficeToolCapture run = run_ploverkit_capture(tool, args, time_limit);
  return {run.exit_code, base::to_utf8_lossy(run.stdout_bytes), std::move(run.stderr_text)};
}

void close_ploverkit_document(const fs::path& tool, const fs::path& document) {
  try {
    run_ploverkit_capture(tool, {"close", document.string()});
  } catch (const Error&) {
    // A tool that cannot start holds nothing open.
  }
}

void ploverkit_view_pdf(const fs::path& tool, const fs::path& input, const fs::path& output) {
  view(tool, input, output, "pdf", "ploverkit view pdf 输出文件不存在: ");
}

void ploverkit_view_screenshot(const fs::path& tool, const fs::path& input,
                               const fs::path& output) {
  view(tool, input, output, "screenshot", "ploverkit view screenshot 返回 exit=0 但输出文件不存在: ");
}

std::optional<fs::path> probe_ploverkit_view_support() {
  static std::once_flag once;
  static std::optional<fs::path> answer;
  std::call_once(once, [] {
    const std::optional<fs::path> tool = locate_ploverkit_executable();
    if (!tool) return;
    OfficeToolOutput run;
    try {
      run = run_ploverkit(*tool, {"--help"});
    } catch (const Error&) {
      return;
    }
    if (run.exit_code == 0 && run.stdout_text.find("view") != std::string::npos) {
      answer = tool;
      return;
    }
    base::write_stderr_line(
        fmt::format("ploverkit 存在但不支持 view 子命令(exit={})\n", run.exit_code));
  });
  return answer;
}

PloverkitTarget resolve_ploverkit_target_path(sqlite::Connection& conn, const fs::path& profile_dir,
                                              std::string_view workspace_id,
                                              std::string_view resource_id) {
  std::optional<ResourceKindName> row = find_resource_kind_name(conn, workspace_id, resource_id);
  if (!row) {
    throw Error(fmt::format("ploverkit: resource not found: workspace={}, id={}", workspace_id,
                            resource_id));
  }
  if (row->kind != "file") {
    throw Error("ploverkit: only file kind supported, got " + row->kind);
  }
  fs::path path = data_root::build_resource_blob_path(profile_dir, workspace_id, resource_id,
                                                      row->name);
  std::error_code ec;
  if (!fs::exists(path, ec)) throw Error("ploverkit: blob file not found at " + path.string());
  return {std::move(path), std::move(row->name)};
}

bool is_watch_token(std::string_view token) {
  return token.size() >= 16 && token.size() <= 128 &&
         std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-' || c == '_';
         });
}

}  // namespace tallow::office
