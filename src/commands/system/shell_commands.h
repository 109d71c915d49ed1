#pragma once
// Paths, stored files and web addresses handed to the desktop: the file manager (folders shown,
// files revealed, never started), the default applications, the printer. None changes a file or a
// row. The commands that take a resource id read the profile folder first, then hold DbState's
// lock only while they look the resource up and find its stored file; the desktop is asked after
// the lock is released, so a slow launcher or spooler never holds up other commands.
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db
namespace tallow::platform {
class DesktopShell;
}

namespace tallow::commands::system {

struct PrintFailure {
  std::string resource_id;  // as requested
  std::string reason;
  bool operator==(const PrintFailure&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(PrintFailure);

// The reply of `print_resources`, both lists in the order of the request.
struct PrintReport {
  std::vector<std::string> printed;  // names of the resources whose print was started
  std::vector<PrintFailure> failed;
  bool operator==(const PrintReport&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(PrintReport);

// Shows a folder, or the folder of a file with the file selected. Throws Error "path does not
// exist: {path}" (the path as sent) and "open path '{path}': {system text}".
void open_path_in_explorer(platform::DesktopShell& shell, const std::string& path);

// Throws Error: the profile texts, "db lock poisoned: {}", "resource not found: workspace={},
// id={}", "reveal_resource_in_file_manager: unsupported kind {}", "blob file missing on disk:
// {path}", "failed to reveal file: {system text}". A folder without a stored-file folder shows
// its workspace's folder.
void reveal_resource_in_file_manager(db::DbState& db, db::ProfileState& profile,
                                     platform::DesktopShell& shell,
                                     const std::string& workspace_id,
                                     const std::string& resource_id);

// Opens the stored file with the waiting opener, then with the detached one. Throws Error: the
// profile and lookup texts, "open_resource_in_local_app: only file kind supported, got {}",
// "blob file missing on disk: {path}", "failed to open '{path}' with system default app ({label}:
// {first error}, cmd start: {second error})".
void open_resource_in_local_app(db::DbState& db, db::ProfileState& profile,
                                platform::DesktopShell& shell, const std::string& workspace_id,
                                const std::string& resource_id);

// http(s) addresses only, after trimming white space. Throws Error "仅允许 http(s) 协议,收到:
// {trimmed}" and "打开 URL 失败: {launcher text}".
void open_external_url(platform::DesktopShell& shell, const std::string& url);

// Every requested resource's stored file to the printer; per-resource problems are failures in
// the report, folders are skipped. Throws Error only for the profile and lock texts.
PrintReport print_resources(db::DbState& db, db::ProfileState& profile,
                            platform::DesktopShell& shell, const std::string& workspace_id,
                            const std::vector<std::string>& resource_ids);

}  // namespace tallow::commands::system
