#pragma once
// The interface's argument and reply types of the core's commands, written as TypeScript from the
// command table and the record field tables, so the interface's type check fails on a key the core
// does not read and on a reply member the core does not write.
#include <string>
#include <vector>

#include "app/commands.h"

namespace tallow::cmdtypes {

// The text of a TypeScript module that exports `CoreCommandArgs` (one member per command, its
// arguments object as the wrapper decodes it), `CoreCommandReplies` (one member per command, its
// reply as the wrapper encodes it: `null` for a body that returns nothing, `unknown` for one that
// answers later or by hand) and one interface per record met on the way, named as the record's
// table names it, with "Reply" added (where it does not end so) for the record as a reply writes
// it (a second record of the same name gets a number). A key that may be left out is optional (as
// an argument: a defaulted or optional field; in a reply: a field with a write rule); a value that
// may be null says `| null`. Commands are written sorted by name, as the registry lists them.
// Never fails.
std::string write_command_types(const std::vector<const app::Command*>& commands);

}  // namespace tallow::cmdtypes
