#include "commands/qrcode/register.h"

#include "app/app.h"
#include "db/state.h"
#include "qrcode/qr_scan.h"

namespace tallow::commands::qrcode {

void register_qrcode_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  // Every failure is answered inside the scan's record. A scan decodes a whole image, which can
  // take seconds: on the blocking pool, where the scan itself keeps to its limit of two at once.
  r.add_blocking("plugin_scan_qrcode", &tallow::qrcode::plugin_scan_qrcode,
                 arg<std::string>("path"));
  r.add_blocking("plugin_scan_qrcode_by_resource", &tallow::qrcode::plugin_scan_qrcode_by_resource,
                 app::app_handle(), state<db::DbState>("state"), arg<std::string>("workspaceId"),
                 arg<std::string>("resourceId"));
}

}  // namespace tallow::commands::qrcode
