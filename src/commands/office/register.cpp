#include "commands/office/register.h"

#include "base/file_scope.h"
#include "data_root/data_root.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "office/close_programs.h"
#include "office/slide_deck.h"
#include "office/tool_commands.h"
#include "platform/system/process_table.h"

namespace tallow::commands::office {

namespace {

using Args = std::vector<std::string>;
namespace o = tallow::office;

o::OfficeToolRunResult ploverkit_run_cmd(const data_root::DataRootState& root,
                                         const std::string& subcommand, const Args& args) {
  return o::ploverkit_run(base::current_file_scope(root.path()), subcommand, args);
}

o::OfficeToolRunResult ploverkit_spawn_cmd(const data_root::DataRootState& root,
                                           const std::string& subcommand, const Args& args) {
  return o::ploverkit_spawn(base::current_file_scope(root.path()), subcommand, args);
}

}  // namespace

void register_office_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  r.add_sync("ploverkit_run", &ploverkit_run_cmd, state<data_root::DataRootState>("dataRoot"),
             arg<std::string>("subcommand"), arg<Args>("args"));
  r.add_sync("ploverkit_spawn", &ploverkit_spawn_cmd, state<data_root::DataRootState>("dataRoot"),
             arg<std::string>("subcommand"), arg<Args>("args"));
  r.add_sync("resolve_blob_path", &o::resolve_blob_path, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<std::string>("workspaceId"),
             arg<std::string>("resourceId"));
  r.add_sync("build_pptx_from_slides", &o::build_pptx_from_slides, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<o::BuildPptxFromSlidesParams>("params"));
  r.add_sync("force_close_office_programs", &o::force_close_office_programs,
             state<platform::ProcessTable>("processes"));
}

}  // namespace tallow::commands::office
