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
#include "office/ploverkit_args.h"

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

// What a call names, read as the tool reads its command line: the document (the first
// positional) and every file argument. The tool refuses a line the description refuses before it
// opens anything; of such a line every argument that holds a "/" and is no option name is checked
// all the same, so the check never rests on the tool that happens to be installed.
struct NamedFiles {
  std::optional<std::string> document;
  std::vector<std::string> files;
};

NamedFiles named_files(const std::string& subcommand, const std::vector<std::string>& args) {
  const ToolSubcommand* description = find_ploverkit_subcommand(subcommand);
  if (description == nullptr) return {};  // help: takes anything, names no file
  ToolCommandLine line;
  try {
    line = parse_ploverkit_command_line(*description, args);
  } catch (const ToolUsageError&) {
    NamedFiles unparsed;
    for (const std::string& arg : args)
      if (!arg.starts_with("--") && arg.find('/') != std::string::npos)
        unparsed.files.push_back(arg);
    return unparsed;
  }
  NamedFiles named;
  if (!line.positional.empty()) named.document = line.positional.front();
  for (std::size_t at : line.files) named.files.push_back(args[at]);
  return named;
}

// Refuses the call unless every file it names lies in `scope`.
void check_paths(const base::FileScope& scope, const NamedFiles& named) {
  for (const std::string& arg : named.files) {
    try {
      base::confine_to_file_scope(scope, arg);
    } catch (const Error&) {
      throw Error("ploverkit_run: 路径不在允许的范围内: " + arg);
    }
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
  const NamedFiles named = named_files(subcommand, args);
  check_paths(scope, named);
  const fs::path tool = require_tool();
  if (contains(kCloseFirst, subcommand) && named.document)
    close_ploverkit_document(tool, *named.document);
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
  const NamedFiles named = named_files(subcommand, args);
  check_paths(scope, named);
  const fs::path tool = require_tool();
  std::vector<std::string> argv{tool.string(), subcommand};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    watchers().start_once(named.document.value_or(std::string()), argv);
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
