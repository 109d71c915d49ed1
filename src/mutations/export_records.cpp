/*
 * Ties the fields of the export's failure, report and progress records to their camelCase JSON
 * keys, and turns a measured run time into the whole milliseconds the report carries.
 */
#include "mutations/export_records.h"

namespace tallow::mutations {

TALLOW_JSON_DEFINE_RECORD(ExportFailure, "ExportFailure",
                          field("relPath", &ExportFailure::rel_path),
                          field("reason", &ExportFailure::reason))

TALLOW_JSON_DEFINE_RECORD(
    ExportReport, "ExportReport", field("totalFiles", &ExportReport::total_files),
    field("copied", &ExportReport::copied), field("skipped", &ExportReport::skipped),
    field("renamed", &ExportReport::renamed), field("failed", &ExportReport::failed),
    field("elapsedMs", &ExportReport::elapsed_ms), field("targetDir", &ExportReport::target_dir))

TALLOW_JSON_DEFINE_RECORD(ExportProgressEvent, "ExportProgressEvent",
                          field("phase", &ExportProgressEvent::phase),
                          field("completed", &ExportProgressEvent::completed),
                          field("total", &ExportProgressEvent::total),
                          field("currentPath", &ExportProgressEvent::current_path))

std::uint64_t export_elapsed_ms(std::chrono::nanoseconds elapsed) {
  // Zero or less gives 0, since a negative count cast to unsigned would wrap to a huge number.
  if (elapsed.count() <= 0) return 0;
  // The cast truncates, so 1,999,999 ns gives 1.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace tallow::mutations
