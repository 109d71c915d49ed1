/*
 * Registers the web search command and creates the one SearchState that calls receive from the
 * app's managed state, so its contents outlast a single call.
 */
#include "commands/search/register.h"

#include <memory>

#include "web/web_search.h"

namespace tallow::commands::search {

using web::SearchState;
using web::web_search;

void register_search_commands(app::CommandRegistry& r) {
  r.add_async("web_search", &web_search, app::state<SearchState>("search"),
              app::arg<std::string>("query"), app::arg<std::optional<std::uint64_t>>("maxResults"));
}

void manage_search_state(app::App& app) { app.state().manage(std::make_shared<SearchState>()); }

}  // namespace tallow::commands::search
