/*
 * Binds the members of the import report to their JSON keys, which is all the codec needs to
 * handle the record declared in the header.
 */
#include "legacy_import/legacy_import_report.h"

namespace tallow::legacy_import {

// The quoted strings are the JSON names and stand apart from the C++ names: renaming a member
// leaves the JSON as it was, changing a string does not. A new member needs its own entry here.
TALLOW_JSON_DEFINE_RECORD(LegacyImportReport, "LegacyImportReport",
                          field("sourcePath", &LegacyImportReport::source_path),
                          field("alreadyMigrated", &LegacyImportReport::already_migrated),
                          field("workspacesInserted", &LegacyImportReport::workspaces_inserted),
                          field("workspacesSkipped", &LegacyImportReport::workspaces_skipped),
                          field("resourcesInserted", &LegacyImportReport::resources_inserted),
                          field("resourcesSkipped", &LegacyImportReport::resources_skipped),
                          field("blobsCopied", &LegacyImportReport::blobs_copied),
                          field("blobsMissing", &LegacyImportReport::blobs_missing),
                          field("manifestsWritten", &LegacyImportReport::manifests_written),
                          field("legacyRenamedTo", &LegacyImportReport::legacy_renamed_to),
                          field("warnings", &LegacyImportReport::warnings))

}  // namespace tallow::legacy_import
