/*
 * Registers page fetching as an async command, with a url and an optional maxChars limit.
 */
#include "commands/fetch/register.h"

#include "web/web_fetch.h"

namespace tallow::commands::fetch {

using web::web_fetch;

void register_fetch_commands(app::CommandRegistry& r) {
  r.add_async("web_fetch", &web_fetch, app::arg<std::string>("url"),
              app::arg<std::optional<std::uint64_t>>("maxChars"));
}

}  // namespace tallow::commands::fetch
