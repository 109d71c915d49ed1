#pragma once
// The interface's argument types of the core's commands, written as TypeScript from the command
// table and the record field tables, so the interface's type check fails on a key the core does
// not read.
#include <string>
#include <vector>

#include "app/commands.h"

namespace tallow::cmdtypes {

// The text of a TypeScript module that exports `CoreCommandArgs` (one member per command, its
// arguments object as the wrapper decodes it) and one interface per record met on the way, named
// as the record's table names it (a second record of the same name gets a number). A key that
// may be left out is optional; a value that may be null says `| null`. Commands are written in
// the order given. Never fails.
std::string write_command_types(const std::vector<const app::Command*>& commands);

}  // namespace tallow::cmdtypes
