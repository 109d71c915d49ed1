#include "commands/system/shell_commands.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "base/unicode.h"
#include "data_root/data_root.h"
#include "data_root/workspace_layout.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/blob_files.h"
#include "mutations/resource_lookup.h"
#include "platform/system/desktop_shell.h"

namespace tallow::commands::system {

TALLOW_JSON_DEFINE_RECORD(PrintFailure, "PrintFailure",
                          field("resource_id", &PrintFailure::resource_id),
                          field("reason", &PrintFailure::reason))
TALLOW_JSON_DEFINE_RECORD(PrintReport, "PrintReport", field("printed", &PrintReport::printed),
                          field("failed", &PrintReport::failed))

namespace {

namespace fs = std::filesystem;
using mutations::lookup_resource;
using mutations::throw_resource_not_found;
using ResourceRow = queries::ResourceKindAndName;

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

ResourceRow require_resource(sqlite::Connection& conn, const std::string& workspace_id,
                             const std::string& resource_id) {
  std::optional<ResourceRow> row = lookup_resource(conn, workspace_id, resource_id);
  if (!row) throw_resource_not_found(workspace_id, resource_id);
  return std::move(*row);
}

// The stored file as the catalogue's resolver finds it (repairing an outdated name), or none.
std::optional<fs::path> stored_file(const fs::path& profile_dir, const std::string& workspace_id,
                                    const std::string& resource_id, const std::string& name) {
  try {
    return mutations::resolve_resource_blob_file(profile_dir, workspace_id, resource_id, name);
  } catch (const Error&) {
    return std::nullopt;
  }
}

[[noreturn]] void throw_blob_missing(const fs::path& path) {
  throw Error("blob file missing on disk: " + data_root::display_path(path));
}

// What the file manager is asked to show for a resource.
struct RevealTarget {
  fs::path path;
  bool select_file = false;
};

RevealTarget reveal_target(db::DbState& db, const fs::path& profile_dir,
                           const std::string& workspace_id, const std::string& resource_id) {
  auto conn = db::lock_db(db);
  const ResourceRow row = require_resource(*conn, workspace_id, resource_id);
  if (row.kind == "file") {
    fs::path path =
        data_root::build_resource_blob_path(profile_dir, workspace_id, resource_id, row.name);
    if (!exists_following_links(path)) throw_blob_missing(path);
    return {std::move(path), true};
  }
  if (row.kind == "folder") {
    fs::path folder = data_root::build_resource_blob_dir(profile_dir, workspace_id, resource_id);
    if (!is_folder(folder)) folder = data_root::build_workspace_dir(profile_dir, workspace_id);
    return {std::move(folder), false};
  }
  throw Error("reveal_resource_in_file_manager: unsupported kind " + row.kind);
}

fs::path local_app_target(db::DbState& db, const fs::path& profile_dir,
                          const std::string& workspace_id, const std::string& resource_id) {
  auto conn = db::lock_db(db);
  const ResourceRow row = require_resource(*conn, workspace_id, resource_id);
  if (row.kind != "file") {
    throw Error("open_resource_in_local_app: only file kind supported, got " + row.kind);
  }
  std::optional<fs::path> path = stored_file(profile_dir, workspace_id, resource_id, row.name);
  if (!path) throw_resource_not_found(workspace_id, resource_id);
  if (!exists_following_links(*path)) throw_blob_missing(*path);
  return std::move(*path);
}

}  // namespace

void open_path_in_explorer(platform::DesktopShell& shell, const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw Error("path does not exist: " + path);
  try {
    if (S_ISDIR(info.st_mode)) {
      shell.show_folder(path);
    } else {
      shell.reveal_file(path);
    }
  } catch (const Error& e) {
    throw Error(fmt::format("open path '{}': {}", path, e.text()));
  }
}

void reveal_resource_in_file_manager(db::DbState& db, db::ProfileState& profile,
                                     platform::DesktopShell& shell,
                                     const std::string& workspace_id,
                                     const std::string& resource_id) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  const RevealTarget target = reveal_target(db, profile_dir, workspace_id, resource_id);
  try {
    if (target.select_file) {
      shell.reveal_file(target.path);
    } else {
      shell.show_folder(target.path);
    }
  } catch (const Error& e) {
    throw Error("failed to reveal file: " + e.text());
  }
}

void open_resource_in_local_app(db::DbState& db, db::ProfileState& profile,
                                platform::DesktopShell& shell, const std::string& workspace_id,
                                const std::string& resource_id) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  const fs::path path = local_app_target(db, profile_dir, workspace_id, resource_id);
  const std::string text = data_root::display_path(path);
  std::string first;
  try {
    shell.open_with_default_app(path.native());
    return;
  } catch (const Error& e) {
    first = e.text();
  }
  try {
    shell.start_with_default_app(path.native());
  } catch (const Error& e) {
    throw Error(fmt::format("failed to open '{}' with system default app ({}: {}, cmd start: {})",
                            text, shell.opener_label(), first, e.text()));
  }
}

void open_external_url(platform::DesktopShell& shell, const std::string& url) {
  const std::string trimmed(base::trim(url));
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) {
    throw Error("仅允许 http(s) 协议,收到: " + trimmed);
  }
  try {
    shell.open_with_default_app(trimmed);
  } catch (const Error& e) {
    throw Error("打开 URL 失败: " + e.text());
  }
}

PrintReport print_resources(db::DbState& db, db::ProfileState& profile,
                            platform::DesktopShell& shell, const std::string& workspace_id,
                            const std::vector<std::string>& resource_ids) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  // Each request is settled under the lock as far as the catalogue goes; the printing itself
  // follows once the lock is released, in the order of the request.
  struct Job {
    std::string resource_id;
    std::optional<std::string> failure;
    std::string name;
    fs::path path;
  };
  std::vector<Job> jobs;
  {
    auto conn = db::lock_db(db);
    for (const std::string& id : resource_ids) {
      std::optional<ResourceRow> row = lookup_resource(*conn, workspace_id, id);
      if (!row) {
        jobs.push_back({id, "resource not found", {}, {}});
        continue;
      }
      if (row->kind != "file") continue;
      std::optional<fs::path> path = stored_file(profile_dir, workspace_id, id, row->name);
      if (!path) {
        jobs.push_back({id, "resource not found", {}, {}});
      } else if (!exists_following_links(*path)) {
        jobs.push_back({id, "blob file missing: " + data_root::display_path(*path), {}, {}});
      } else {
        jobs.push_back({id, std::nullopt, std::move(row->name), std::move(*path)});
      }
    }
  }
  PrintReport report;
  for (Job& job : jobs) {
    if (!job.failure) job.failure = shell.print_file(job.path);
    if (job.failure) {
      report.failed.push_back({std::move(job.resource_id), std::move(*job.failure)});
    } else {
      report.printed.push_back(std::move(job.name));
    }
  }
  return report;
}

}  // namespace tallow::commands::system
