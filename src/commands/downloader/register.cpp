#include "commands/downloader/register.h"

#include "commands/downloader/downloader.h"

namespace tallow::commands::downloader {

void register_downloader_commands(app::CommandRegistry& r) {
  r.add_async("fs_download_from_url", &fs_download_from_url, app::arg<std::string>("url"));
}

}  // namespace tallow::commands::downloader
