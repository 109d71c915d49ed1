#pragma once
// How a writer of a data table that is not otherwise given the active profile folder reaches it:
// only the recovery of an unfinished commit journal needs it, so it is asked for only then.
#include <filesystem>
#include <functional>

namespace tallow::data_table {

// Where the active profile folder comes from: asked again at each step that needs it, so a
// profile that goes away is reported where it is missed.
using ProfileDirSource = std::function<std::filesystem::path()>;

}  // namespace tallow::data_table
