#include "mutations/export_records.h"

namespace tallow::mutations {

TALLOW_JSON_DEFINE_RECORD(ExportFailure, "ExportFailure",
    field("relPath", &ExportFailure::rel_path),
    field("reason", &ExportFailure::reason))

TALLOW_JSON_DEFINE_RECORD(ExportReport, "ExportReport",
    field("totalFiles", &ExportReport::total_files),
    field("copied", &ExportReport::copied),
    field("skipped", &ExportReport::skipped),
    field("renamed", &ExportReport::renamed),
    field("failed", &ExportReport::failed),
    field("elapsedMs", &ExportReport::elapsed_ms),
    field("targetDir", &ExportReport::target_dir))

}  // namespace tallow::mutations
