#include "office/tool_commands.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "base/process.h"
#include "base/unicode.h"
#include "data_root/data_root.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "office/ploverkit.h"

namespace tallow::office {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 27> kAllowed = {
    "view",     "get",    "query",  "set",     "add",      "remove", "move",
    "merge",    "refresh", "dump",  "validate", "batch",   "swap",   "import",
    "raw",      "raw-set", "add-part", "help",  "watch",   "unwatch", "mark",
    "unmark",   "get-marks", "goto", "open",   "close",    "save"};

// The subcommands that change the document named first: the tool lets go of it before they run.
constexpr std::array<std::string_view, 12> kCloseFirst = {
    "set", "add", "raw", "move", "swap", "save", "merge", "batch", "remove", "import", "raw-set",
    "add-part"};

bool contains(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

constexpr std::string_view kToolMissing = "ploverkit_run: 找不到 ploverkit 可执行文件";

fs::path require_tool() {
  std::optional<fs::path> tool = locate_ploverkit_executable();
  if (!tool) throw Error(std::string(kToolMissing));
  return *tool;
}

// The arguments that name files the tool reads or writes: the document (every subcommand but
// help), an import's source, and the value after --out, --output or --input.
void check_paths(const base::FileScope& scope, const std::string& subcommand,
                 const std::vector<std::string>& args) {
  const auto check = [&](const std::string& arg) {
    try {
      base::confine_to_file_scope(scope, arg);
    } catch (const Error&) {
      throw Error("ploverkit_run: 路径不在允许的范围内: " + arg);
    }
  };
  if (subcommand != "help" && !args.empty()) check(args[0]);
  if (subcommand == "import" && args.size() >= 3) check(args[2]);
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--out" || args[i] == "--output" || args[i] == "--input") check(args[i + 1]);
  }
}

std::string joined_allow_list() {
  std::string out;
  for (std::string_view name : kAllowed) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The running watchers by document path. Ended with their groups when the program exits.
class Watchers {
 public:
  ~Watchers() {
    for (const auto& [path, pid] : running_) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Starts `argv` unless a watcher of `document` still runs.
  void start_once(const std::string& document, const std::vector<std::string>& argv) {
    const std::lock_guard lock(mutex_);
    reap_finished();
    if (running_.count(document) != 0) return;
    base::DetachedOptions options;
    options.argv = argv;
    options.inherit_env = true;
    options.env.emplace("DOTNET_SYSTEM_GLOBALIZATION_INVARIANT", std::string(1, '0'));
    running_[document] = base::spawn_in_own_group(options);
  }

 private:
  void reap_finished() {
    for (auto it = running_.begin(); it != running_.end();) {
      it = ::waitpid(it->second, nullptr, WNOHANG) == 0 ? std::next(it) : running_.erase(it);
    }
  }
  std::mutex mutex_;
  std::map<std::string, int> running_;
};

Watchers& watchers() {
  static Watchers instance;
  return instance;
}

}  // namespace

OfficeToolRunResult ploverkit_run(const base::FileScope& scope, const std::string& subcommand,
                                  const std::vector<std::string>& args) {
  if (!contains(kAllowed, subcommand)) {
    throw Error(fmt::format("ploverkit_run: 不允许的子命令 '{}',允许: {}", subcommand,
                            joined_allow_list()));
  }
  check_paths(scope, subcommand, args);
  const fs::path tool = require_tool();
  if (contains(kCloseFirst, subcommand) && !args.empty()) close_ploverkit_document(tool, args[0]);
  std::vector<std::string> full{subcommand};
  full.insert(full.end(), args.begin(), args.end());
  OfficeToolOutput run = run_ploverkit(tool, full);
  return {run.exit_code == 0, run.exit_code, std::move(run.stdout_text),
          std::move(run.stderr_text)};
}

OfficeToolRunResult ploverkit_spawn(const base::FileScope& scope, const std::string& subcommand,
                                    const std::vector<std::string>& args) {
  if (subcommand != "watch") {
    throw Error(fmt::format("ploverkit_spawn: 不允许的子命令 '{}',允许: watch", subcommand));
  }
  check_paths(scope, subcommand, args);
  const fs::path tool = require_tool();
  std::vector<std::string> argv{tool.string(), subcommand};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    watchers().start_once(args.empty() ? std::string() : args[0], argv);
  } catch (const Error& e) {
    throw Error("spawn ploverkit failed: " + e.text());
  }
  return {true, 0, fmt::format("{} spawned successfully (background)", subcommand), {}};
}

std::string resolve_blob_path(const db::DbState& db, db::ProfileState& profile,
                              const std::string& workspace_id, const std::string& resource_id) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db, "resolve_blob_path: db lock poisoned: ");
  return data_root::display_path(
      resolve_ploverkit_target_path(*conn, profile_dir, workspace_id, resource_id).path);
}

}  // namespace tallow::office
