#pragma once
// Template libraries: the second kind of root, holding data table and file templates. A library's
// folder sits beside the workspaces' (workspaces/<id>/.velko, manifest `template_library.json`).
// A locked library (a system library) can neither be renamed nor deleted.
#include <filesystem>

#include "mutations/workspace_params.h"
#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// Inserts the row (name trimmed; icon "template_library" and description "" by default), then
// creates its `.velko` folder and writes the manifest. A failing folder or manifest is one line on
// standard error; the record is still answered, with an empty tree. Throws CatalogError for a
// blank name or a database failure.
queries::TemplateLibraryRecord create_template_library_record(
    sqlite::Connection& conn, const std::filesystem::path& profile_dir,
    const CreateTemplateLibraryParams& params);

}  // namespace tallow::mutations
