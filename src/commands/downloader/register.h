#pragma once
#include "app/commands.h"

namespace tallow::commands::downloader {

// fs_download_from_url.
void register_downloader_commands(app::CommandRegistry& registry);

}  // namespace tallow::commands::downloader
