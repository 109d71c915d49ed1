/*
 * Registers the URL download as an async command bound directly to the web module's function, with
 * a url and an optional bodyEncoding.
 */
#include "commands/downloader/register.h"

#include <optional>
#include <string>

#include "web/url_download.h"

namespace tallow::commands::downloader {

using web::fs_download_from_url;

void register_downloader_commands(app::CommandRegistry& r) {
  r.add_async("fs_download_from_url", &fs_download_from_url, app::arg<std::string>("url"),
              app::arg<std::optional<std::string>>("bodyEncoding"));
}

}  // namespace tallow::commands::downloader
