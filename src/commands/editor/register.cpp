#include "commands/editor/register.h"

#include "commands/editor/history.h"
#include "db/state.h"

namespace tallow::commands::editor {

void register_editor_commands(app::CommandRegistry& r) {
  r.add_sync("log_editor_command", &insert_editor_command_history,
             app::state<db::DbState>("state"), app::arg<LogEditorCommandParams>("params"));
}

}  // namespace tallow::commands::editor
