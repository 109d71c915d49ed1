/*
 * Registers two groups of commands: conversions of documents, which go to the blocking pool, and
 * the reading, rereading and writing of resource text, which are sync and bind directly to
 * functions in mutations. Argument descriptors are listed in the order of the handler's
 * parameters, so a change to a signature has to be repeated here.
 */
#include "commands/docparse/register.h"

#include "commands/docparse/doc_parse_commands.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/resource_text.h"

namespace tallow::commands::docparse {

void register_docparse_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  using U64 = std::optional<std::uint64_t>;
  // Conversions can take long: they run on the blocking pool so other commands keep answering.
  r.add_blocking("doc_parse_path", &doc_parse_path, arg<std::string>("path"));
  r.add_blocking("doc_parse_resource", &doc_parse_resource, state<db::DbState>("state"),
                 state<db::ProfileState>("profile"), arg<std::string>("workspaceId"),
                 arg<std::string>("resourceId"));
  // The sheet and the four window numbers are optional, so an absent key reaches the handler as
  // nullopt; the defaults are filled in there, not here.
  r.add_blocking("doc_parse_resource_range", &doc_parse_resource_range, state<db::DbState>("state"),
                 state<db::ProfileState>("profile"), arg<std::string>("workspaceId"),
                 arg<std::string>("resourceId"), arg<std::optional<std::string>>("sheet"),
                 arg<U64>("startRow"), arg<U64>("rowLimit"), arg<U64>("startCol"),
                 arg<U64>("colLimit"));
  r.add_sync("read_resource_text", &mutations::read_resource_text, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<std::string>("workspaceId"),
             arg<std::string>("resourceId"));
  r.add_sync("reread_resource_metadata", &mutations::reread_resource_metadata,
             state<db::DbState>("state"), state<db::ProfileState>("profile"),
             arg<std::string>("workspaceId"), arg<std::string>("resourceId"));
  // content is a plain string, not an optional one, so clearing a text means sending an empty
  // string.
  r.add_sync("write_resource_text", &mutations::write_resource_text, state<db::DbState>("state"),
             state<db::ProfileState>("profile"), arg<std::string>("workspaceId"),
             arg<std::string>("resourceId"), arg<std::string>("content"));
}

}  // namespace tallow::commands::docparse
