#pragma once
// Template libraries: the second kind of root, holding data table and file templates. A library's
// folder sits beside the workspaces' (workspaces/<id>/.velko, manifest `template_library.json`).
// A locked library (a system library) can neither be renamed nor deleted.
#include <filesystem>
#include <string>

#include "mutations/workspace_params.h"
#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// A template library that has been checked and given its id and time, but is not stored yet; the
// steps below let a caller put it into a larger unit of its own (the seed of a profile).
struct NewTemplateLibrary {
  std::string id;
  std::string name;
  std::string icon;
  std::string description;
  bool locked = false;
  std::string created_at;
};

// Checks the request (name trimmed and not blank), fills in the defaults (icon
// "template_library", description "") and makes the id. Throws CatalogError (Validation).
NewTemplateLibrary prepare_template_library(const CreateTemplateLibraryParams& params);

// Inserts the row inside the caller's transaction. Throws sqlite::SqliteError.
void insert_template_library_row(sqlite::Connection& conn, const NewTemplateLibrary& lib);

// Creates the library's `.velko` folder and writes its manifest. Throws Error as
// write_root_manifest does.
void write_template_library_files(const std::filesystem::path& profile_dir,
                                  const NewTemplateLibrary& lib);

// What a create answers: the record with an empty tree.
queries::TemplateLibraryRecord new_template_library_record(const NewTemplateLibrary& lib);

// Prepares the library, commits its row, then creates its `.velko` folder and writes the manifest.
// A failing folder or manifest is one line on standard error; the record is still answered, with
// an empty tree. Throws CatalogError for a blank name or a database failure.
queries::TemplateLibraryRecord create_template_library_record(
    sqlite::Connection& conn, const std::filesystem::path& profile_dir,
    const CreateTemplateLibraryParams& params);

// Applies the given fields to the library (a given name trimmed; none keeps the stored value),
// commits, rewrites its manifest and answers the library with its tree. A locked library keeps
// its name. A manifest that cannot be written is one line on standard error. Throws CatalogError
// TemplateLibraryNotFound, Validation (blank name; "模板库 {} 已锁定,不可改名(系统默认模板库)"),
// Sqlite (rolled back); QueryError when the tree cannot be read.
queries::TemplateLibraryRecord update_template_library_record(
    sqlite::Connection& conn, const std::filesystem::path& profile_dir,
    const UpdateTemplateLibraryParams& params);

// Deletes the library for good: its resources (rows naming it as their root, or in their
// library_id) through the one removal path of removal.h, the extraction and directory templates
// it holds and its row in one transaction, then its folder (a failure there is one line on
// standard error). Throws CatalogError TemplateLibraryNotFound, Validation "模板库 {} 已锁定,不可
// 删除(系统默认模板库)" for a locked library (nothing changed), Sqlite (rolled back). The caller
// holds the data table write gate exclusively and DbState.
void delete_template_library_record(sqlite::Connection& conn,
                                    const std::filesystem::path& profile_dir,
                                    std::string_view library_id);

// Puts one extraction template ("file_template", "data_table") or directory template
// ("directory_template") into the library by writing its library_id, in one transaction; nothing
// else changes. Throws CatalogError TemplateLibraryNotFound (checked first), Validation for an
// unknown type, a missing template or an update that changed no row, Sqlite.
void move_template_into_library(sqlite::Connection& conn,
                                const MoveTemplateToLibraryParams& params);

}  // namespace tallow::mutations
