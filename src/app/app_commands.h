#pragma once
// The commands the application shell answers itself.
#include <string>

#include "app/commands.h"

namespace tallow::app {

// The platform key of this build, "desktop-linux-x64".
std::string get_platform_id();

void register_app_commands(CommandRegistry& registry);

}  // namespace tallow::app
