#pragma once
// The catalogue of saved directory templates: list, read, rename and delete rows of
// directory_templates. Nothing here touches the file and data table templates a structure names,
// nor any workspace. Each function locks DbState for its statements; a poisoned lock throws
// "db lock poisoned: …".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory_templates/directory_template_records.h"

namespace tallow::db {
class DbState;
}

namespace tallow::directory_templates {

inline constexpr std::string_view kTemplateNotFound = "目录模板 {} 不存在";

// A template's name follows the resource name rule: not blank ("目录模板名称不能为空"), at most 200
// characters (code points; "目录模板名称过长(>200 字符)"), and one path segment as a resource's
// name is (mutations::validate_resource_name's texts: no separator or control character, not "."
// or ".."). Throws Error.
void validate_directory_template_name(std::string_view name);

// Every template, by name in byte order. A row failure part-way ends the list there, unreported.
// Throws "prepare list_directory_templates 失败: …" or "query list_directory_templates 失败: …".
std::vector<DirectoryTemplate> list_directory_templates(const db::DbState& db);

// The templates of one library (not looked up: an unknown id gives none), by name in byte order.
// Throws "prepare list_directory_templates_by_library 失败: …" or "query …_by_library 失败: …".
std::vector<DirectoryTemplate> list_directory_templates_by_library(const db::DbState& db,
                                                                   const std::string& library_id);

// The template, or none, also when the read fails.
std::optional<DirectoryTemplate> get_directory_template(const db::DbState& db,
                                                        const std::string& template_id);

// Deletes the row and answers its id. Throws "DELETE directory_templates 失败: …" or
// "目录模板 {id} 不存在".
std::string delete_directory_template(const db::DbState& db, const std::string& template_id);

// Stores the name trimmed of white space and a new updated_at, then answers the row read back.
// Throws validate_directory_template_name's texts for the trimmed name (nothing stored), "UPDATE
// directory_templates.name 失败: …", "目录模板 {id} 不存在", or, when a delete came between the
// update and the read-back, "重命名后回查目录模板失败: …" (the new name was stored).
DirectoryTemplate rename_directory_template(const db::DbState& db, const std::string& template_id,
                                            const std::string& new_name);

}  // namespace tallow::directory_templates
