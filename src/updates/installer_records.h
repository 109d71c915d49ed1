#pragma once
// What the installer scripts of a self-update need to report its outcome to the update server:
// the optional argument "reportCtx" of `launch_installer` (absent or null: no report is sent).
#include <string>

#include "json/codec.h"

namespace tallow::updates {

// Every text is taken as it comes; the command drops trailing "/" from `reportBase`.
struct InstallerReportContext {
  std::string report_base;
  std::string device_id;
  std::string platform;
  std::string from_ver;
  std::string to_ver;

  bool operator==(const InstallerReportContext&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(InstallerReportContext);

}  // namespace tallow::updates
