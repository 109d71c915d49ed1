#pragma once
#include "app/commands.h"

namespace tallow::commands::media {

// The ffmpeg commands: install state, availability, install, uninstall, runs and media jobs.
void register_media_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::media
