#pragma once
#include "app/app.h"
#include "app/commands.h"

namespace tallow::commands::browser {

// Registers the browser tab commands (tabs, display, overlay, page queries, result commands).
void register_browser_commands(app::CommandRegistry& registry);

// The set-up step's part: the empty tab registry and the page-answer maps as managed state. The
// web host (platform::WebHost) is the desktop's to register. `time_scale` multiplies every page
// time limit and delay (1 in the program).
void manage_browser_state(app::App& app, double time_scale = 1.0);

// Ends every waiting page request with its time-out reply (the program is closing: the host that
// carries the replies is still there, the commands have stopped).
void release_page_waiters(app::AppState& state);

}  // namespace tallow::commands::browser
