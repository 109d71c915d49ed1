/*
 * Ties the members of InstallerReportContext to their camelCase JSON keys; all five are declared
 * with field and none with optional, so renaming a key here changes the wire format.
 */
#include "updates/installer_records.h"

namespace tallow::updates {

TALLOW_JSON_DEFINE_RECORD(InstallerReportContext, "InstallerReportContext",
                          field("reportBase", &InstallerReportContext::report_base),
                          field("deviceId", &InstallerReportContext::device_id),
                          field("platform", &InstallerReportContext::platform),
                          field("fromVer", &InstallerReportContext::from_ver),
                          field("toVer", &InstallerReportContext::to_ver))

}  // namespace tallow::updates
