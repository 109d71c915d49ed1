#pragma once
// The interface's direct use of the office tool: one allowed subcommand run with its output
// returned, the tool's "watch" mode started in the background, and the stored file of a resource
// to hand to either.
#include <string>
#include <string_view>
#include <vector>

#include "base/file_scope.h"
#include "office/office_replies.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::office {

// Runs one subcommand of the allow-list with `args`, after releasing the tool's hold on the
// document (its first positional) for the subcommands that change it. Which arguments name files
// is read from the tool's own description of its command lines (office/ploverkit_args.h), so an
// option anywhere moves no file past the check; of a line the description refuses, every
// argument with a "/" but the option names is checked. A non-zero exit is a reply, not an error. Throws
// Error "ploverkit_run: 不允许的子命令 '{sub}',允许: {list}", "ploverkit_run: 路径不在允许的范围内:
// {arg}" (a file argument outside `scope`; nothing runs), "ploverkit_run: 找不到 ploverkit
// 可执行文件", and the runner's "spawn ploverkit failed: …" texts.
OfficeToolRunResult ploverkit_run(const base::FileScope& scope, const std::string& subcommand,
                                  const std::vector<std::string>& args);

// Starts "watch" with `args` as a child in its own process group and answers at once; at most
// one watcher runs per document path (a second request while it runs starts nothing), and
// watchers end with the program. A "--token <token>" pair among `args` (16 to 128 of A-Z, a-z,
// 0-9, "-", "_") is handed to the tool in its environment (kWatchTokenVariable) instead of its
// command line; the watcher then answers only requests that carry it. Throws Error
// "ploverkit_spawn: 不允许的子命令 '{sub}',允许: watch", "ploverkit_spawn: --token 需要 16 到 128
// 个字母、数字、- 或 _", the path refusal of ploverkit_run, "ploverkit_run: 找不到 ploverkit
// 可执行文件", "spawn ploverkit failed: {system text}".
OfficeToolRunResult ploverkit_spawn(const base::FileScope& scope, const std::string& subcommand,
                                    const std::vector<std::string>& args);

// Whether `url` is the page of a live preview that ploverkit_spawn started with a port and a
// token and that still runs: exactly "http://127.0.0.1:{port}/?token={token}". The window lets
// its frames show these addresses and no other outside one.
bool is_live_preview_page(std::string_view url);

// The stored file of file resource `resource_id` as text. Throws the active profile's error,
// Error "resolve_blob_path: db lock poisoned: {text}", and resolve_ploverkit_target_path's texts.
std::string resolve_blob_path(const db::DbState& db, db::ProfileState& profile,
                              const std::string& workspace_id, const std::string& resource_id);

}  // namespace tallow::office
