#pragma once
// Modules of the tool that only some subcommands need (the screenshot renderer, the live preview's
// server), loaded from beside the running tool on first use, so that the libraries they bring are
// not loaded at every start.
#include <string_view>

namespace tallow::ploverkit {

// The address of `entry` in the module file `file` beside the running tool, loading it once for
// the process. Throws ToolError "cannot find the {what}: {reason}", "cannot load the {what}
// {module}: {reason}" or "the {what} {module} has no {entry}".
void* module_entry(const char* file, const char* entry, std::string_view what);

}  // namespace tallow::ploverkit
