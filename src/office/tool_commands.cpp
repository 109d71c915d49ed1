#include "office/tool_commands.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <span>
#include <mutex>
#include <optional>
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

// What a watch request hands the tool: its arguments without the token, and the token, which goes
// in the environment where only this user can read it.
struct WatchRequest {
  std::vector<std::string> args;
  std::string token;
  std::optional<int> port;
};

// Takes the token out of a watch call's arguments; the port is read from the rest as the tool
// reads it (none when the tool would refuse the line).
WatchRequest watch_request(const std::vector<std::string>& args) {
  WatchRequest r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option's value is passed on as it is, even one that reads "--token".
    if (args[i] == "--port" && i + 1 < args.size()) {
      r.args.push_back(args[i]);
      r.args.push_back(args[++i]);
      continue;
    }
    if (args[i] == "--token") {
      if (i + 1 >= args.size() || !is_watch_token(args[i + 1]))
        throw Error("ploverkit_spawn: --token 需要 16 到 128 个字母、数字、- 或 _");
      r.token = args[++i];
      continue;
    }
    r.args.push_back(args[i]);
  }
  try {
    const ToolCommandLine line =
        parse_ploverkit_command_line(*find_ploverkit_subcommand("watch"), r.args);
    if (const std::optional<std::string> v = line.value("port")) {
      int port = 0;
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
      if (ec == std::errc() && end == v->data() + v->size() && port >= 1 && port <= 65535)
        r.port = port;
    }
  } catch (const ToolUsageError&) {
  }
  return r;
}

// The running watchers by document path, with the page address each serves. Ended with their
// groups when the program exits.
class Watchers {
 public:
  ~Watchers() {
    for (const auto& [path, w] : running_) {
      ::kill(-w.pid, SIGKILL);
      ::waitpid(w.pid, nullptr, 0);
    }
  }
  // Starts `argv` unless a watcher of `document` still runs.
  void start_once(const std::string& document, const std::vector<std::string>& argv,
                  const WatchRequest& request) {
    const std::lock_guard lock(mutex_);
    reap_finished();
    if (running_.count(document) != 0) return;
    base::DetachedOptions options;
    options.argv = argv;
    options.inherit_env = true;
    options.env.emplace("DOTNET_SYSTEM_GLOBALIZATION_INVARIANT", std::string(1, '0'));
    if (!request.token.empty()) options.env.emplace(std::string(kWatchTokenVariable), request.token);
    Running w{base::spawn_in_own_group(options), {}};
    if (request.port && !request.token.empty())
      w.page = fmt::format("http://127.0.0.1:{}/?token={}", *request.port, request.token);
    running_[document] = std::move(w);
  }
  bool serves_page(std::string_view url) {
    const std::lock_guard lock(mutex_);
    reap_finished();
    return std::any_of(running_.begin(), running_.end(), [&](const auto& entry) {
      return !entry.second.page.empty() && entry.second.page == url;
    });
  }

 private:
  struct Running {
    int pid = 0;
    std::string page;  // empty when the caller gave no port or no token
  };
  void reap_finished() {
    for (auto it = running_.begin(); it != running_.end();) {
      it = ::waitpid(it->second.pid, nullptr, WNOHANG) == 0 ? std::next(it) : running_.erase(it);
    }
  }
  std::mutex mutex_;
  std::map<std::string, Running> running_;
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
  const WatchRequest request = watch_request(args);
  const NamedFiles named = named_files(subcommand, request.args);
  check_paths(scope, named);
  const fs::path tool = require_tool();
  std::vector<std::string> argv{tool.string(), subcommand};
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  try {
    watchers().start_once(named.document.value_or(std::string()), argv, request);
  } catch (const Error& e) {
    throw Error("spawn ploverkit failed: " + e.text());
  }
  return {true, 0, fmt::format("{} spawned successfully (background)", subcommand), {}};
}

bool is_live_preview_page(std::string_view url) { return watchers().serves_page(url); }

std::string resolve_blob_path(const db::DbState& db, db::ProfileState& profile,
                              const std::string& workspace_id, const std::string& resource_id) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db, "resolve_blob_path: db lock poisoned: ");
  return data_root::display_path(
      resolve_ploverkit_target_path(*conn, profile_dir, workspace_id, resource_id).path);
}

}  // namespace tallow::office
