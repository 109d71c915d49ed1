/*
 * Defines the JSON form of HealthReport; the keys are what the interface reads, so renaming one
 * changes the reply.
 */
#include "commands/system/health_report.h"

namespace tallow::commands::system {

TALLOW_JSON_DEFINE_RECORD(HealthReport, "HealthReport", field("ok", &HealthReport::ok),
                          field("backend", &HealthReport::backend),
                          field("version", &HealthReport::version),
                          field("arch", &HealthReport::arch))

}  // namespace tallow::commands::system
