#include "app/app_commands.h"

namespace tallow::app {

// This build's platform key: the desktop application on 64-bit x86 Linux.
std::string get_platform_id() { return "desktop-linux-x64"; }

void register_app_commands(CommandRegistry& registry) {
  registry.add_sync("get_platform_id", &get_platform_id);
}

}  // namespace tallow::app
