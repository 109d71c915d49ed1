#pragma once
// Rebuilding a directory template as a new folder tree: one new root folder, then the template's
// nodes in order (sub-folders, copies of the files that file templates stand for, new data
// tables from data table templates, and bindings of the new folders to new tables). DbState is
// taken for short sections only, never across a call that takes it itself.
#include <string>

#include "directory_templates/directory_template_records.h"
#include "json/encoded.h"
#include "table_templates/templates.h"

namespace tallow::db {
class DbState;
}

namespace tallow::directory_templates {

// Answers {"createdResources":[…],"rootFolderId":…,"rootFolderName":…}: one entry per node that
// made something, depth first, every object's keys in byte order. All or nothing: once the root
// folder exists, a failure removes it with everything made below it for good before the error is
// thrown. Throws, in this order of checks: "db lock poisoned: …", "目录模板 {id} 不存在",
// "解析 structure_json 失败: …", the profile's error (nothing made so far), "创建根文件夹失败: …",
// then from the walk "创建子文件夹 {name} 失败: …", "模板 {id} 不存在", "deep_copy_resource 失败:
// …", or the data table or binding creation's error unchanged.
json::Encoded instantiate_directory_template(const table_templates::ProfileDir& profile_dir,
                                             const db::DbState& db,
                                             const InstantiateDirectoryTemplateParams& params);

}  // namespace tallow::directory_templates
