#pragma once
// Folder bindings: one folder of a workspace bound to one data table of the same workspace, with
// an opaque configuration text of the interface's and an enabled flag. Files that land anywhere
// below an enabled binding's folder are queued for extraction into its table (discovery.h).
// Bindings whose folder or table lies in the recycle bin stay stored but show in no reply.
//
// Every function locks DbState for its whole body (a poisoned lock throws "db lock poisoned:
// …") and throws tallow::Error with the texts below.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace tallow::db {
class DbState;
}

namespace tallow::auto_extraction {

inline constexpr std::string_view kBindingTargetsNotFound =
    "文件夹或数据表不存在、类型不正确，或已位于回收站";

struct FolderDataTableBinding {
  std::string id;  // "bind_" + created_at + "_" + hex(seconds * 1000 + nanoseconds)
  std::string workspace_id;
  std::string folder_resource_id;
  std::string data_table_resource_id;
  std::optional<std::string> binding_config;
  bool enabled = true;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> folder_name;
  std::optional<std::string> data_table_name;

  bool operator==(const FolderDataTableBinding&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FolderDataTableBinding);

// Binds the live folder to the live data table (a file with data table meta) of the workspace,
// or answers the binding that already ties the two, unchanged (the configuration given now is
// then dropped). Throws kBindingTargetsNotFound (nothing written), "校验绑定文件夹失败: …",
// "校验绑定数据表失败: …", "INSERT folder_data_table_bindings 失败: …" or "查询刚创建的绑定失败: …".
// Directory template instantiation calls it too, with no configuration.
FolderDataTableBinding create_folder_binding_record(
    const db::DbState& db, std::string_view workspace_id, std::string_view folder_id,
    std::string_view data_table_id, const std::optional<std::string>& binding_config);

// Sets what is given (enabled, configuration) and always updated_at; an unknown id changes
// nothing and is no error. Throws "UPDATE folder_data_table_bindings 失败: …".
void update_folder_binding(const db::DbState& db, std::string_view binding_id,
                           std::optional<bool> enabled,
                           const std::optional<std::string>& binding_config);

// Deletes the binding and, through the foreign key, all of its tasks. Throws "DELETE
// folder_data_table_bindings 失败: …".
void delete_folder_binding(const db::DbState& db, std::string_view binding_id);

// Which bindings a query lists.
enum class BindingQuery {
  OfFolder,        // the folder's own bindings, enabled or paused
  ActiveOfFolder,  // the folder's own enabled bindings
  OfWorkspace,     // every binding of the workspace
  AboveFile,       // the bindings of every folder above the resource
};

// The bindings, oldest first; `key` is the folder, workspace or resource id. Unreadable rows are
// left out. Throws "prepare {command} 失败: …" or "query {command} 失败: …" with the command's name.
std::vector<FolderDataTableBinding> query_folder_bindings(const db::DbState& db,
                                                          BindingQuery query,
                                                          std::string_view key);

}  // namespace tallow::auto_extraction
