#pragma once
// The barcode scans of a file on disk and of a resource's stored file.
#include "app/commands.h"

namespace tallow::commands::qrcode {

void register_qrcode_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::qrcode
