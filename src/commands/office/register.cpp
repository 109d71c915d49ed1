/*
 * Exposes the office functions as commands. Functions whose parameters already fit the command's
 * arguments are registered directly; the others go through small adapters. Most adapters combine
 * the data root and the profile into an outside path scope, which the office library receives
 * along with the paths or tool arguments from the caller. The registration then chooses how a
 * command runs: tool calls are blocking, the edit and format commands are async, and the rest are
 * sync. State and arg entries must follow the order of the function's parameters.
 */
#include "commands/office/register.h"

#include "data_root/data_root.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "office/blob_copies.h"
#include "office/close_programs.h"
#include "office/empty_files.h"
#include "office/legacy_conversion.h"
#include "office/office_from_markdown.h"
#include "office/office_edits.h"
#include "office/recovery.h"
#include "office/slide_deck.h"
#include "office/tool_commands.h"
#include "platform/system/process_table.h"

namespace tallow::commands::office {

namespace {

using Args = std::vector<std::string>;
namespace o = tallow::office;

// The scope is built anew for each call, so it follows the profile state at that moment and not
// the one at registration. The adapter exists because a caller sends only the subcommand and its
// arguments; the scope has to come from shared state.
o::OfficeToolRunResult ploverkit_run_cmd(const data_root::DataRootState& root,
                                         db::ProfileState& profile, const std::string& subcommand,
                                         const Args& args) {
  return o::ploverkit_run(db::outside_path_scope(root.path(), profile), subcommand, args);
}

// Takes the same inputs and builds the same scope as ploverkit_run_cmd; only the office function
// it ends in differs.
o::OfficeToolRunResult ploverkit_spawn_cmd(const data_root::DataRootState& root,
                                           db::ProfileState& profile, const std::string& subcommand,
                                           const Args& args) {
  return o::ploverkit_spawn(db::outside_path_scope(root.path(), profile), subcommand, args);
}

// The profile is used twice: once to build the scope and once by the overwrite itself, which also
// gets the DbState. No database lock is held here; the DbState is handed on as it is.
std::uint64_t overwrite_resource_blob_cmd(const data_root::DataRootState& root, db::DbState& db,
                                          db::ProfileState& profile,
                                          const std::string& workspace_id,
                                          const std::string& resource_id,
                                          const std::string& source_path) {
  return o::overwrite_resource_blob(db::outside_path_scope(root.path(), profile), db, profile,
                                    workspace_id, resource_id, source_path);
}

// Four strings in a row share one type, so the compiler cannot catch a swap. The order is
// workspace, resource, new name, source path, and it has to match the registration below.
o::CloneResourceResult clone_resource_as_new_file_cmd(
    const data_root::DataRootState& root, db::DbState& db, db::ProfileState& profile,
    const std::string& workspace_id, const std::string& resource_id, const std::string& new_name,
    const std::string& source_path) {
  return o::clone_resource_as_new_file(db::outside_path_scope(root.path(), profile), db, profile,
                                       workspace_id, resource_id, new_name, source_path);
}

// Works on two plain paths instead of a workspace and resource, so it needs no DbState; the scope
// is the only thing it takes from shared state.
std::string copy_office_file_cmd(const data_root::DataRootState& root, db::ProfileState& profile,
                                 const std::string& source_path, const std::string& target_path) {
  return o::copy_office_file(db::outside_path_scope(root.path(), profile), source_path,
                             target_path);
}

// Packs the loose command arguments into the single request that edit_office_document takes. The
// braces fill it by position, so a new field in the middle of that request would shift the ones
// after it.
o::OfficeOperationReport edit_office_document_cmd(
    db::DbState& db, db::ProfileState& profile, const std::string& workspace_id,
    const std::string& resource_id, const std::string& operation,
    const std::optional<std::string>& find_text, const std::optional<std::string>& replace_text,
    const std::optional<bool>& case_sensitive) {
  // The optional values are passed on unchanged: an absent case_sensitive stays distinct from
  // false, and what absence means is left to edit_office_document.
  return o::edit_office_document(
      db, profile,
      {workspace_id, resource_id, operation, find_text, replace_text, case_sensitive});
}

}  // namespace

void register_office_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  // A tool call may run for its whole time limit: no other command waits for it.
  r.add_blocking("ploverkit_run", &ploverkit_run_cmd, state<data_root::DataRootState>("dataRoot"),
                 state<db::ProfileState>("profile"), arg<std::string>("subcommand"),
                 arg<Args>("args"));
  // Registered as blocking like ploverkit_run, so its call does not occupy the command thread
  // either.
  r.add_blocking("ploverkit_spawn", &ploverkit_spawn_cmd,
                 state<data_root::DataRootState>("dataRoot"), state<db::ProfileState>("profile"),
                 arg<std::string>("subcommand"), arg<Args>("args"));
  // No adapter is needed, as the function itself takes the two states and the two ids in this
  // order.
  r.add_sync("resolve_blob_path", &o::resolve_blob_path, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<std::string>("workspaceId"),
             arg<std::string>("resourceId"));
  r.add_sync("build_pptx_from_slides", &o::build_pptx_from_slides, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<o::BuildPptxFromSlidesParams>("params"));
  // The data root is listed first although the office function never sees it: the adapter uses it
  // up while building the scope.
  r.add_sync("overwrite_resource_blob", &overwrite_resource_blob_cmd,
             state<data_root::DataRootState>("dataRoot"), state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<std::string>("workspaceId"),
             arg<std::string>("resourceId"), arg<std::string>("sourcePath"));
  r.add_sync("clone_resource_as_new_file", &clone_resource_as_new_file_cmd,
             state<data_root::DataRootState>("dataRoot"), state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<std::string>("workspaceId"),
             arg<std::string>("resourceId"), arg<std::string>("newName"),
             arg<std::string>("sourcePath"));
  r.add_sync("copy_office_file", &copy_office_file_cmd, state<data_root::DataRootState>("dataRoot"),
             state<db::ProfileState>("profile"), arg<std::string>("sourcePath"),
             arg<std::string>("targetPath"));
  r.add_sync("recovery_list_backups", &o::recovery_list_backups, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<std::string>("workspaceId"),
             arg<std::string>("resourceId"));
  r.add_sync("recovery_restore_backup", &o::recovery_restore_backup, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<o::RestoreBackupParams>("params"));
  r.add_sync("create_office_from_markdown", &o::create_office_from_markdown,
             state<db::DbState>("state"), state<db::ProfileState>("profile"),
             arg<o::CreateOfficeFromMarkdownParams>("params"));
  r.add_sync("init_empty_office_blob", &o::init_empty_office_blob, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<o::InitEmptyOfficeBlobParams>("params"));
  // This command takes its values as separate named arguments, while format_office_document below
  // takes one params object, so callers must shape the two requests differently.
  r.add_async("edit_office_document", &edit_office_document_cmd, state<db::DbState>("state"),
              state<db::ProfileState>("profile"), arg<std::string>("workspaceId"),
              arg<std::string>("resourceId"), arg<std::string>("operation"),
              arg<std::optional<std::string>>("findText"),
              arg<std::optional<std::string>>("replaceText"),
              arg<std::optional<bool>>("caseSensitive"));
  r.add_async("format_office_document", &o::format_office_document, state<db::DbState>("state"),
              state<db::ProfileState>("profile"), arg<o::FormatOfficeParams>("params"));
  // The target format arrives as free text and is not checked here; convert_legacy_office receives
  // it as sent.
  r.add_sync("convert_legacy_office", &o::convert_legacy_office, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<std::string>("workspaceId"),
             arg<std::string>("resourceId"), arg<std::string>("targetFormat"));
  // Depends on the process table alone, so neither a database nor a profile is involved in the
  // call.
  r.add_sync("force_close_office_programs", &o::force_close_office_programs,
             state<platform::ProcessTable>("processes"));
}

}  // namespace tallow::commands::office
