/*
 * Binds the system commands: opening, revealing and printing files, resource paths, raw bytes, the
 * clipboard, health and the local runtime. A registration names the source of each parameter in
 * the function's own order, managed state first and then the call's arguments by name. Three small
 * wrappers stand between the registry and the path functions, because those take a file scope,
 * which has to be made from the data root and the profile.
 */
#include "commands/system/register.h"

#include "base/file_bytes.h"
#include "commands/system/local_runtime.h"
#include "commands/system/shell_commands.h"
#include "data_root/data_root.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "json/byte_array.h"
#include "mutations/dropped_paths.h"
#include "mutations/resource_paths.h"
#include "platform/system/desktop_shell.h"
#include "platform/system/file_clipboard.h"

namespace tallow::commands::system {

namespace {

using Ids = std::vector<std::string>;

// The scope is built anew on each call from the data root and the profile state, so it is not kept
// from one call to the next. The ByteArray return type decides how the bytes are encoded in the
// reply.
json::ByteArray read_file_bytes_cmd(const data_root::DataRootState& root, db::ProfileState& profile,
                                    const std::string& path) {
  return {base::read_file_bytes(db::outside_path_scope(root.path(), profile), path)};
}

// Uses the same scope as reading; the bytes arrive already decoded from the call's `bytes`
// argument.
void write_file_bytes_cmd(const data_root::DataRootState& root, db::ProfileState& profile,
                          const std::string& path, const std::vector<std::uint8_t>& bytes) {
  base::write_file_bytes(db::outside_path_scope(root.path(), profile), path, bytes);
}

// Passes no entry limit of its own, so the one that applies is the callee's.
std::vector<mutations::ExpandedPath> expand_paths_recursive_cmd(
    const data_root::DataRootState& root, db::ProfileState& profile, const Ids& paths) {
  return mutations::expand_paths_recursive(db::outside_path_scope(root.path(), profile), paths);
}

}  // namespace

// The argument names are the keys the interface sends, and the command names are what it calls;
// changing either here needs the same change there. All of these commands are registered with
// add_sync, so a slow one holds up whatever runs sync commands.
void register_system_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  using Shell = platform::DesktopShell;
  r.add_sync("open_path_in_explorer", &open_path_in_explorer, state<Shell>("shell"),
             arg<std::string>("path"));
  r.add_sync("reveal_resource_in_file_manager", &reveal_resource_in_file_manager,
             state<db::DbState>("state"), state<db::ProfileState>("profile"), state<Shell>("shell"),
             arg<std::string>("workspaceId"), arg<std::string>("resourceId"));
  r.add_sync("open_resource_in_local_app", &open_resource_in_local_app, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), state<Shell>("shell"),
             arg<std::string>("workspaceId"), arg<std::string>("resourceId"));
  r.add_sync("open_external_url", &open_external_url, state<Shell>("shell"),
             arg<std::string>("url"));
  r.add_sync("print_resources", &print_resources, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), state<Shell>("shell"),
             arg<std::string>("workspaceId"), arg<Ids>("resourceIds"));

  // The mutations:: qualifier selects the function: resource_paths.cpp defines the same names in
  // this namespace, and an unqualified name could mean those instead.
  r.add_sync("get_resource_blob_path", &mutations::get_resource_blob_path,
             state<db::DbState>("state"), state<db::ProfileState>("profile"),
             arg<std::string>("workspaceId"), arg<std::string>("resourceId"));
  r.add_sync("get_resource_abs_paths", &mutations::get_resource_abs_paths,
             state<db::DbState>("state"), state<db::ProfileState>("profile"),
             arg<std::string>("workspaceId"), arg<Ids>("resourceIds"));
  r.add_sync("get_resource_abs_paths_recursive", &mutations::get_resource_abs_paths_recursive,
             state<db::DbState>("state"), state<db::ProfileState>("profile"),
             arg<std::string>("workspaceId"), arg<Ids>("resourceIds"));
  r.add_sync("expand_paths_recursive", &expand_paths_recursive_cmd,
             state<data_root::DataRootState>("dataRoot"), state<db::ProfileState>("profile"),
             arg<Ids>("paths"));

  r.add_sync("read_file_bytes", &read_file_bytes_cmd, state<data_root::DataRootState>("dataRoot"),
             state<db::ProfileState>("profile"), arg<std::string>("path"));
  r.add_sync("write_file_bytes", &write_file_bytes_cmd, state<data_root::DataRootState>("dataRoot"),
             state<db::ProfileState>("profile"), arg<std::string>("path"),
             arg<std::vector<std::uint8_t>>("bytes"));
  // Here, too, the qualifier decides: the platform functions are bound, not the ones of the same
  // name in raw_bytes.cpp.
  r.add_sync("read_clipboard_file_paths", &platform::read_clipboard_file_paths,
             state<platform::FileClipboard>("clipboard"));
  r.add_sync("write_clipboard_file_paths", &platform::write_clipboard_file_paths,
             state<platform::FileClipboard>("clipboard"), arg<Ids>("paths"));

  // These two take neither state nor arguments, so no sources follow the function.
  r.add_sync("health", &health);
  r.add_sync("start_ollama_service", &start_ollama_service);
}

}  // namespace tallow::commands::system
