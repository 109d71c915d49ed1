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
// made something, depth first, every object's keys in byte order. All or nothing, also across a
// crash: the tree is built below a root folder that no listing reaches (mutations/staged_tree.h)
// and put in its place in one transaction at the end; a failure removes the root with everything
// made below it for good before the error is thrown, and after a crash the recovery pass does.
// Throws, in this order of checks: "db lock poisoned: …", "目录模板 {id} 不存在",
// "解析 structure_json 失败: …", the profile's error (nothing made so far), "创建根文件夹失败: …",
// then from the walk "创建子文件夹 {name} 失败: …", "模板 {id} 不存在", "deep_copy_resource 失败:
// …", or the data table or binding creation's error unchanged, and last "创建根文件夹失败: …" when
// the root's place was taken or its parent went away meanwhile.
json::Encoded instantiate_directory_template(const table_templates::ProfileDir& profile_dir,
                                             const db::DbState& db,
                                             const InstantiateDirectoryTemplateParams& params);

}  // namespace tallow::directory_templates
