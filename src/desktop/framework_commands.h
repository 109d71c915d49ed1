#pragma once
// The desktop framework's own commands ("plugin:<plugin>|<command>": events, window fullscreen,
// dialogs, dragging files out, the temporary directory, opening addresses, the app's identity),
// answered through the host. They live in a registry of their own, which only the IPC router
// reaches, after the capability check.
#include "app/commands.h"
#include "context/app_config.h"
#include "platform/host.h"

namespace tallow::desktop {

// Registers every framework command into `registry`. `host` and `context` must outlive it. Throws
// std::invalid_argument when a name is registered already.
void register_framework_commands(app::CommandRegistry& registry, platform::Host& host,
                                 const context::ApplicationContext& context);

}  // namespace tallow::desktop
