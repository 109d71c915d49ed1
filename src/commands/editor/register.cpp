/*
 * Registers the command that records an editor command in the history, bound directly to the
 * mutations function that inserts it.
 */
#include "commands/editor/register.h"

#include "db/state.h"
#include "mutations/editor_history.h"

namespace tallow::commands::editor {

void register_editor_commands(app::CommandRegistry& r) {
  r.add_sync("log_editor_command", &mutations::insert_editor_command_history,
             app::state<db::DbState>("state"),
             app::arg<mutations::LogEditorCommandParams>("params"));
}

}  // namespace tallow::commands::editor
