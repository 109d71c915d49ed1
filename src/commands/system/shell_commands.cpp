/*
 * Hands folders, files, web addresses and print jobs to the platform's DesktopShell, and turns its
 * failures into texts for the interface. Input is checked or looked up first, outside the try
 * blocks, so those errors reach the caller unchanged, while errors thrown by the shell are caught
 * and rethrown with context. Printing differs: print_file returns an optional reason, which goes
 * into the report, so one bad file does not stop the rest.
 */
#include "commands/system/shell_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "data_root/data_root.h"
#include "mutations/resource_paths.h"
#include "platform/system/desktop_shell.h"

namespace tallow::commands::system {

TALLOW_JSON_DEFINE_RECORD(PrintFailure, "PrintFailure",
                          field("resource_id", &PrintFailure::resource_id),
                          field("reason", &PrintFailure::reason))
TALLOW_JSON_DEFINE_RECORD(PrintReport, "PrintReport", field("printed", &PrintReport::printed),
                          field("failed", &PrintReport::failed))

namespace fs = std::filesystem;

// The entry kind decides the call: a folder is shown itself, anything else that exists is revealed
// in its folder. The missing-path error is thrown before the try, so it does not gain the "open
// path" prefix.
void open_path_in_explorer(platform::DesktopShell& shell, const std::string& path) {
  const base::EntryKind kind = base::entry_kind(path);
  if (kind == base::EntryKind::None) throw Error("path does not exist: " + path);
  try {
    if (kind == base::EntryKind::Folder) {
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
  // Done outside the try so that lookup errors keep their own texts; only the shell's errors get
  // the "failed to reveal file" prefix.
  const mutations::RevealTarget target =
      mutations::reveal_target(db, profile, workspace_id, resource_id);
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
  const fs::path path = mutations::require_stored_file("open_resource_in_local_app", db, profile,
                                                       workspace_id, resource_id);
  // Used only in the final error text; both openers receive the native path.
  const std::string text = data_root::display_path(path);
  std::string first;
  try {
    shell.open_with_default_app(path.native());
    // Returning on the first success keeps the second opener from opening the same file again.
    return;
  } catch (const Error& e) {
    // Kept beyond the handler because the final message reports both errors when the second opener
    // fails too.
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
  // The catalogue is read under the lock; the printing follows once it is released, in the
  // order of the request.
  std::vector<mutations::PrintableFile> jobs =
      mutations::printable_files(db, profile, workspace_id, resource_ids);
  PrintReport report;
  for (mutations::PrintableFile& job : jobs) {
    // A job that already carries a failure from the lookup is not sent to the printer; its reason
    // goes straight into the report.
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
