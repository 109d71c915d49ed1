/*
 * Defines how a skipped path and the import reply map to JSON objects, each key bound to the
 * member that holds it.
 */
#include "mutations/import_records.h"

namespace tallow::mutations {

TALLOW_JSON_DEFINE_RECORD(SkippedPath, "SkippedPath", field("path", &SkippedPath::path),
                          field("reason", &SkippedPath::reason))

TALLOW_JSON_DEFINE_RECORD(PathImportReply, "PathImportReply",
                          field("nodes", &PathImportReply::nodes),
                          field("skipped", &PathImportReply::skipped))

}  // namespace tallow::mutations
